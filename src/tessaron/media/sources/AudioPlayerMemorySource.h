#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"
#include "tessaron/media/sources/AudioPlayerSource.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// Plays audio held in memory: a whole decoded file (from a path or from file bytes), or the
// samples of a caller's mono buffer. Positions count samples (frame x channels), always on whole
// frames.
//
// The end position is never read past: a read copies only while the position is below the end;
// a position at or past the end is the end reached, where a looping source wraps to its start
// (as often as the read needs, however short the loop) and any other source is finished. An
// empty loop region (start = end) finishes too: nothing more can come.
//
// Threads: positions are written by the control thread and advanced by read on the audio thread.
// The position and the finished flag share one atomic word, so a seek made while a read runs
// wins over what that read would store, and a read never marks a just-rewound source finished.
class TESSARON_API AudioPlayerMemorySource : public AudioPlayerSource {
public:
    // Decode a file or its bytes. Throw std::runtime_error "Could not load audio" when decoding
    // fails (also for ogg, mp3, other codecs and files of more than two channels), and for a path
    // "Apple decoder is not available" or, after an error log line, "Path not readable".
    AudioPlayerMemorySource(const std::string& path, Codec codec);
    AudioPlayerMemorySource(const std::vector<std::uint8_t>& bytes, Codec codec);
    // Plays a mono buffer: its samples are copied, or without copy played from the caller's
    // storage, which must then outlive the source. A buffer of other than one channel or of sample
    // rate 0 throws "Could not load audio".
    AudioPlayerMemorySource(const AudioBuffer<float>& buffer, bool copy);

    std::uint32_t getSampleRate() const override { return sampleRate; }
    std::uint32_t getNumberOfChannels() const override { return numberOfChannels; }
    std::uint32_t getNumberOfFrames() const override { return numberOfFrames; }
    bool isFinished() const override;
    bool isLoopingEnabled() const override { return looping.load(std::memory_order_relaxed); }
    void setLoopingEnabled(bool enabled) override { looping.store(enabled, std::memory_order_relaxed); }
    double getDuration() const override;
    double getPosition() const override;
    void setPosition(double seconds) override;
    double getStartPosition() const override;
    void setStartPosition(double seconds) override;
    double getEndPosition() const override;
    void setEndPosition(double seconds) override;
    // Runs on the audio thread: one or a few block copies; no allocation, no lock.
    std::uint32_t read(float* interleaved, std::uint32_t numberOfFrames) override;

private:
    void decodeBytes(const std::vector<std::uint8_t>& bytes, Codec codec);
    std::uint64_t toIndex(double seconds) const;
    double toSeconds(std::uint64_t index) const;
    // Moves the position; the finished flag is cleared or kept.
    void moveTo(std::uint64_t index, bool clearFinished);

    static std::uint64_t pack(std::uint64_t index, bool finished) { return index << 1 | (finished ? 1 : 0); }
    static std::uint64_t indexOf(std::uint64_t word) { return word >> 1; }
    static bool finishedOf(std::uint64_t word) { return (word & 1) != 0; }

    std::atomic<bool> looping{false};
    // The position (a sample index) and the finished flag in one word: index << 1 | finished.
    std::atomic<std::uint64_t> playhead{0};
    std::vector<float> samples;
    // The samples played: the storage of `samples`, or a caller's buffer.
    const float* data = nullptr;
    std::atomic<std::uint64_t> startPosition{0};
    std::atomic<std::uint64_t> endPosition{0};
    std::uint32_t sampleRate = 0;
    std::uint32_t numberOfChannels = 0;
    std::uint32_t numberOfFrames = 0;
};

} // namespace tessaron
