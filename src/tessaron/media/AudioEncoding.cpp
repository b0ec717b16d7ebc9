/*
 * Encodes float audio buffers into file bytes, with WAV as the only codec written. canEncodeAudio
 * decides which codecs are accepted and logs the unsupported ones. encodeAudio asks it first, then
 * interleaves the buffer into 16-bit samples and passes them to encodeWav.
 */
#include "tessaron/media/AudioEncoding.h"

#include "tessaron/audio/SampleConversion.h"
#include "tessaron/core/Logger.h"
#include "tessaron/media/wav/WavEncoder.h"

namespace tessaron {

namespace {

std::vector<std::uint8_t> encodeAsWav(const AudioBuffer<float>& buffer) {
    const unsigned int channels = buffer.getNumberOfChannels();
    const unsigned int frames = buffer.getNumberOfFrames();
    std::vector<short int> samples(std::size_t{channels} * frames);
    // Sample by sample in file order, whatever the view's layout.
    std::size_t i = 0;
    // Frame-major order interleaves the channels: a stereo buffer with two frames gives L0, R0,
    // L1, R1.
    for (unsigned int f = 0; f < frames; ++f) {
        for (unsigned int c = 0; c < channels; ++c) {
            samples[i++] = floatToShortSample(buffer.getSample(c, f));
        }
    }
    return encodeWav(samples.data(), frames, buffer.getSampleRate(), channels);
}

} // namespace

bool canEncodeAudio(Codec codec) {
    switch (codec) {
    case Codec::Wav:
        return true;
    case Codec::Ogg:
        Logger::error("Ogg codec not supported");
        return false;
    case Codec::Mp3:
        Logger::error("Mp3 codec not supported");
        return false;
    case Codec::Apple:
        return false;
    }
    // Reached only for a value outside the listed codecs, which writes nothing.
    return false;
}

std::vector<std::uint8_t> encodeAudio(const AudioBuffer<float>& buffer, Codec codec) {
    return canEncodeAudio(codec) ? encodeAsWav(buffer) : std::vector<std::uint8_t>();
}

} // namespace tessaron
