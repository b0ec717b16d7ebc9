/*
 * Holds the load steps shared by whole-file playback sources: reading a file's bytes after codec
 * and path checks, decoding them to interleaved floats, and refusing channel counts the player
 * cannot mix. Failures before reading throw, while decoding failures log and answer false.
 */
#include "tessaron/media/AudioFileDecoding.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/media/wav/WavDecoder.h"

#include <stdexcept>

namespace tessaron {
namespace {

// The player's scratch and mixing are stereo at most.
constexpr std::uint32_t maxPlayableChannels = 2;

} // namespace

std::vector<std::uint8_t> readAudioFileForDecoding(const std::string& path, Codec codec,
                                                   const std::string& component) {
    // Checked before the path, so an Apple request never touches the file system.
    if (codec == Codec::Apple) {
        throw std::runtime_error("Apple decoder is not available");
    }
    // The path goes through logSafe before it is logged, and the throw that follows leaves the
    // caller with no bytes.
    if (!FileSystem::isFileReadable(path)) {
        Logger::error(component + " Cannot read file at path: " + logSafe(path));
        throw std::runtime_error("Path not readable");
    }
    return FileSystem::readFile(path);
}

bool isPlayableChannelCount(std::uint32_t numberOfChannels, const std::string& origin) {
    if (numberOfChannels <= maxPlayableChannels) {
        return true;
    }
    Logger::error("[AudioPlayer] " + logSafe(origin) + " has " + std::to_string(numberOfChannels) +
                  " channels; the player plays at most " + std::to_string(maxPlayableChannels) + ".");
    return false;
}

bool decodeAudioForPlayback(const std::vector<std::uint8_t>& bytes, Codec codec, std::vector<float>& samples,
                            std::uint32_t& sampleRate, std::uint32_t& numberOfChannels) {
    switch (codec) {
    case Codec::Wav:
        // The channel check runs only after a successful decode, so when it refuses, the outputs
        // already hold the decoded samples, sample rate and channel count.
        return WavDecoder::decode(bytes, samples, sampleRate, numberOfChannels) &&
               isPlayableChannelCount(numberOfChannels, "The audio");
    case Codec::Ogg:
        Logger::error("Ogg codec not supported");
        return false;
    case Codec::Mp3:
        Logger::error("Mp3 codec not supported");
        return false;
    // Covers Apple and any other codec not listed above.
    default:
        Logger::error("Unsupported recording format.");
        return false;
    }
}

} // namespace tessaron
