#pragma once

#include "tessaron/audio/Resampler.h"
#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// A whole decoded file in memory (one or two channels), read one sample at a time at any frame,
// for callers driven by an outside position (the synchronized player). It has no position of its
// own. A start offset skips the file's first seconds; an end offset shortens the playable length
// and the repeat period, but without repeat the frames after it still sound.
//
// Threads: the control thread sets the offsets and repeat (atomics) while the audio thread reads
// samples. setSampleRate replaces the samples and must not overlap getSample; the frame count and
// rate it changes stay readable from other threads. convertedTo only reads the samples, so blocks
// may go on reading them meanwhile.
class TESSARON_API AudioMemorySource {
public:
    // Logs "[AudioMemorySource] decode: <path>" at debug level and decodes the file. Throws
    // std::runtime_error "Apple decoder is not available", "Path not readable" (after an error log
    // line) or "Could not load audio" (ogg, mp3, other codecs, data that does not decode, three
    // or more channels).
    AudioMemorySource(const std::string& path, Codec codec);
    ~AudioMemorySource();

    AudioMemorySource(const AudioMemorySource&) = delete;
    AudioMemorySource& operator=(const AudioMemorySource&) = delete;

    std::uint32_t getSampleRate() const;
    std::uint32_t getNumberOfChannels() const;
    // The playable frames: the file's frames less both offsets; 0 when the offsets cover the file.
    std::uint32_t getNumberOfFrames() const;

    // The sample of a channel at a frame counted from the start offset. With repeat the frame
    // wraps at the playable length. A negative frame, a frame outside the samples, a channel the
    // file lacks and any frame while repeat has nothing to play give 0.
    // Runs on the audio thread: no allocation, no lock.
    float getSample(unsigned int channel, std::int64_t frame) const;

    // The channel count is the file's; asking for another changes nothing.
    void setNumberOfChannels(unsigned int numberOfChannels);
    // Converts every sample to the rate. A rate of 0, the current rate, or a pair of rates the
    // converter cannot take (logged) leave the samples as they are.
    void setSampleRate(unsigned int rate);
    // A new source holding these samples converted to the rate, with the same offsets and repeat;
    // null for a rate of 0 or the current one, and (logged) for a pair the converter cannot take.
    std::unique_ptr<AudioMemorySource> convertedTo(unsigned int rate) const;

    void setRepeat(bool repeat);
    void setStartOffsetSec(double seconds);
    void setEndOffsetSec(double seconds);

private:
    AudioMemorySource() = default;
    // Converts `from` (at fromRate) into `samples` at the rate; false (logged) when the converter
    // cannot take the pair.
    bool convertFrom(const std::vector<float>& from, std::uint32_t fromRate, std::uint32_t rate);
    std::int64_t playableFrames(std::int64_t startFrames) const;

    Resampler resampler{2, 48000};
    // Interleaved: channel c of frame f at f x channels + c.
    std::vector<float> samples;
    std::atomic<std::uint32_t> sampleRate{0};
    std::uint32_t numberOfChannels = 0;
    std::atomic<std::uint32_t> numberOfFrames{0};
    std::atomic<bool> repeat{false};
    std::atomic<double> startOffsetSec{0.0};
    std::atomic<double> endOffsetSec{0.0};
};

} // namespace tessaron
