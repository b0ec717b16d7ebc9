#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"

#include <initializer_list>
#include <string>

// Helpers every built-in node shares: bus counts read from configuration, the rules for buses
// without a buffer, and the records of the built-in catalogue.
namespace tessaron::nodes {

// Bus counts a configuration may ask for. A count of 0 leaves a node nothing to read its block
// size from; a huge one makes the graph allocate per bus.
inline constexpr unsigned int minBusCount = 1;
inline constexpr unsigned int maxBusCount = 64;

// Frames of the scratch memory a node sizes once, at construction or when its formats are set.
inline constexpr unsigned int maxScratchFrames = 48000;

// The unsigned count under key, or defaultValue when absent. Throws std::invalid_argument for a
// value that is no finite number (readFiniteNumber) and std::out_of_range "Bus count '<key>' must be between 1 and 64." outside
// minBusCount..maxBusCount.
TESSARON_API unsigned int readBusCount(const TSAnyMap& configuration, const std::string& key,
                                       unsigned int defaultValue);

// Input i and output i negotiate as a pair (AudioBusFormat::matchBusFormats), so the pairs may
// differ from each other. Lists of different lengths, or a pair that conflicts, answer false.
TESSARON_API bool matchBusPairs(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats);

// Buses without a buffer (not connected): an input reads as silence, an output is never touched.
// These run on the audio thread: no allocation, no lock.

// Copies input into output; silence when the input has no buffer; nothing when the output has none.
TESSARON_API void copyBus(const AudioBus& input, const AudioBus& output);
// Zeroes the output; nothing when it has no buffer.
TESSARON_API void clearBus(const AudioBus& output);
// For nodes that compute their output from one input: true when both have a buffer; otherwise
// the block is silence, a connected output is cleared, and the answer is false.
TESSARON_API bool silenceUnlessConnected(const AudioBus& input, const AudioBus& output);
// The samples of one channel of a planar input for a block of `frames` frames, or null when the
// bus reads as silence there: no buffer, no such channel, or fewer frames than the block.
TESSARON_API const float* inputChannel(const AudioBus& input, unsigned int channel, unsigned int frames);

// A record of the built-in catalogue: namespace "Tessaron", the categories in the order given.
TESSARON_API NodeTypeInfo builtInNodeType(const char* type, const char* displayName, const char* description,
                                          std::initializer_list<const char*> categories,
                                          const TSAnyMap& configuration = TSAnyMap());

} // namespace tessaron::nodes
