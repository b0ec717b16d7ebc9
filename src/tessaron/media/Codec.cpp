/*
 * Converts between Codec values and their lower-case names in both directions, throwing
 * std::invalid_argument on unknown input; the case-insensitive parser lowers a copy and hands it
 * to the exact one.
 */
#include "tessaron/media/Codec.h"

#include <cctype>
#include <stdexcept>

namespace tessaron {

Codec codecFromString(const std::string& text) {
    if (text == "wav") {
        return Codec::Wav;
    }
    if (text == "mp3") {
        return Codec::Mp3;
    }
    if (text == "ogg") {
        return Codec::Ogg;
    }
    if (text == "apple") {
        return Codec::Apple;
    }
    throw std::invalid_argument("Invalid codec string: " + text);
}

std::string codecToString(Codec codec) {
    switch (codec) {
    case Codec::Wav:
        return "wav";
    case Codec::Ogg:
        return "ogg";
    case Codec::Mp3:
        return "mp3";
    case Codec::Apple:
        return "apple";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer,
    // since every named one returns inside the switch.
    throw std::invalid_argument("Invalid codec format: " + std::to_string(static_cast<std::int32_t>(codec)));
}

Codec codecFromStringIgnoringCase(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return codecFromString(lowered);
}

} // namespace tessaron
