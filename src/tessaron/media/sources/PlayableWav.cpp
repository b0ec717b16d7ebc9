/*
 * Checks that a stream request names a WAV file with a playable channel count before handing the
 * opened decoder to the caller; the codec is checked before any file is opened.
 */
#include "tessaron/media/sources/PlayableWav.h"

#include "tessaron/media/AudioFileDecoding.h"

#include <stdexcept>

namespace tessaron {

std::unique_ptr<WavDecoder> openPlayableWav(const std::string& path, Codec codec) {
    if (codec != Codec::Wav) {
        throw std::runtime_error("Only Wav file is allowed!");
    }
    auto decoder = std::make_unique<WavDecoder>(path);
    if (!isPlayableChannelCount(decoder->getNumberOfChannels(), path)) {
        throw std::runtime_error("Could not load audio");
    }
    return decoder;
}

} // namespace tessaron
