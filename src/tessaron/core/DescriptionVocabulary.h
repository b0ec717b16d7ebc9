#pragma once

// The texts of object descriptions, defined once: keys of configuration, property, action,
// parameter and event descriptions, the values of their "type" keys, and property units.
// Compile-time constants (no process-wide state); each converts to std::string where a map key
// is expected.
namespace tessaron::description {

namespace key {
constexpr char name[] = "name";
constexpr char description[] = "description";
constexpr char type[] = "type";
constexpr char min[] = "min";
constexpr char max[] = "max";
constexpr char defaultValue[] = "default";
constexpr char options[] = "options";
constexpr char unit[] = "unit";
constexpr char readOnly[] = "readOnly";
constexpr char value[] = "value";
constexpr char getter[] = "getter";
constexpr char setter[] = "setter";
constexpr char parameters[] = "parameters";
constexpr char handler[] = "handler";
constexpr char isOptional[] = "isOptional";
constexpr char data[] = "data";
} // namespace key

// Values of "type": properties and event data use the first four, configuration entries also
// "array", action parameters also "object".
namespace type {
constexpr char integer[] = "int";
constexpr char floating[] = "float";
constexpr char boolean[] = "boolean";
constexpr char string[] = "string";
constexpr char array[] = "array";
constexpr char object[] = "object";
} // namespace type

// Values of a property's "unit".
namespace unit {
constexpr char hertz[] = "Hz";
constexpr char milliseconds[] = "ms";
constexpr char decibels[] = "dB";
constexpr char frames[] = "frames";
constexpr char samples[] = "samples";
constexpr char channels[] = "channels";
constexpr char semitones[] = "semitones";
constexpr char beatsPerMinute[] = "BPM";
constexpr char bits[] = "bits";
constexpr char bytes[] = "bytes";
constexpr char percent[] = "%";
} // namespace unit

} // namespace tessaron::description
