#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"
#include "tessaron/media/wav/WavDecoder.h"

#include <memory>
#include <string>

namespace tessaron {

// Opens a WAV file for the streaming sources: a decoder on a file of one or two channels. Throws
// std::runtime_error "Only Wav file is allowed!" for any codec but wav, "Path not readable" for a
// file that cannot be opened or parsed, and "Could not load audio" for more than two channels
// (after the error log line of isPlayableChannelCount naming the path).
TESSARON_API std::unique_ptr<WavDecoder> openPlayableWav(const std::string& path, Codec codec);

} // namespace tessaron
