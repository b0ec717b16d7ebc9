#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// The steps shared by the sources that decode a whole file into memory for playback.

// The bytes of the file at path, to decode with the given codec. Apple throws std::runtime_error
// "Apple decoder is not available"; a path that is not a readable regular file logs the error
// "<component> Cannot read file at path: <path>" and throws std::runtime_error "Path not readable".
TESSARON_API std::vector<std::uint8_t> readAudioFileForDecoding(const std::string& path, Codec codec,
                                                                const std::string& component);

// True for a channel count playback takes (at most two). Otherwise logs the error
// "[AudioPlayer] <origin> has <n> channels; the player plays at most 2." and answers false, so a
// refusal that callers report as "Could not load audio" names its cause.
TESSARON_API bool isPlayableChannelCount(std::uint32_t numberOfChannels, const std::string& origin);

// Decodes the bytes into interleaved float samples appended to `samples`. Wav decodes through
// WavDecoder::decode; ogg logs "Ogg codec not supported", mp3 "Mp3 codec not supported", any other
// codec "Unsupported recording format.", all answering false. Playback takes one or two channels:
// a file of three or more decodes but answers false (isPlayableChannelCount, origin "The audio").
TESSARON_API bool decodeAudioForPlayback(const std::vector<std::uint8_t>& bytes, Codec codec,
                                         std::vector<float>& samples, std::uint32_t& sampleRate,
                                         std::uint32_t& numberOfChannels);

} // namespace tessaron
