#pragma once

#include "tessaron/audio/AudioBusFormatList.h"

#include <atomic>

namespace tessaron {

class Node;

// What the graph's input and output nodes share: their check of the caller's formats and their
// "isMuted" property. Internal to the library.
namespace graphio {

// Every entry has one common non-zero sample rate and one common non-zero frame count; channel
// counts may differ. True for no entries.
bool haveCommonRateAndFrames(const AudioBusFormatList& busFormats);

// Registers "isMuted" on the node, read and written through the flag (which the node owns).
void registerMutedProperty(Node& node, std::atomic<bool>& isMuted);

} // namespace graphio
} // namespace tessaron
