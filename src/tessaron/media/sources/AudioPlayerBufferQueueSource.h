#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/media/sources/AudioPlayerSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaron {

// Plays copies of buffers appended to a queue, one after the other, at a fixed sample rate and
// channel count. It cannot seek or loop: positions answer 0 and setting them does nothing.
//
// Every channel of a frame is delivered, in the queue's channel count. The source is finished when
// it holds nothing, or once the last frame of the last entry has been delivered; an entry enqueued
// later plays on from its first frame.
//
// Threads: enqueue runs on the control thread, read on the audio thread, without a lock: an entry
// is complete before it is linked, and the link is published with release order. Entries stay
// until the source is destroyed, so the audio thread never sees one freed.
class TESSARON_API AudioPlayerBufferQueueSource : public AudioPlayerSource {
public:
    AudioPlayerBufferQueueSource(std::uint32_t sampleRate, std::uint32_t numberOfChannels);
    ~AudioPlayerBufferQueueSource() override;

    AudioPlayerBufferQueueSource(const AudioPlayerBufferQueueSource&) = delete;
    AudioPlayerBufferQueueSource& operator=(const AudioPlayerBufferQueueSource&) = delete;

    // Appends a copy. A buffer whose channel count or sample rate differs from the source's is
    // refused with an error log line (false; the queue is unchanged).
    bool enqueue(const AudioBuffer<float>& buffer);

    std::uint32_t getSampleRate() const override { return sampleRate; }
    std::uint32_t getNumberOfChannels() const override { return numberOfChannels; }
    // Frames enqueued so far.
    std::uint32_t getNumberOfFrames() const override { return numberOfFrames.load(); }
    bool isFinished() const override;
    bool isLoopingEnabled() const override { return false; }
    void setLoopingEnabled(bool) override {}
    double getDuration() const override;
    double getPosition() const override { return 0.0; }
    void setPosition(double) override {}
    double getStartPosition() const override { return 0.0; }
    void setStartPosition(double) override {}
    double getEndPosition() const override { return 0.0; }
    void setEndPosition(double) override {}
    // Runs on the audio thread: copies frame by frame along the queue; no allocation, no lock.
    std::uint32_t read(float* interleaved, std::uint32_t numberOfFrames) override;

private:
    struct Entry {
        std::vector<float> samples;  // interleaved
        std::uint32_t frames = 0;
        std::atomic<Entry*> next{nullptr};
    };

    // The entry being played: the first one until read moves on.
    Entry* currentEntry() const;

    const std::uint32_t sampleRate;
    const std::uint32_t numberOfChannels;
    std::atomic<std::uint32_t> numberOfFrames{0};
    std::atomic<Entry*> first{nullptr};
    Entry* last = nullptr;  // control thread only
    // Audio thread: where it plays. A frame index equal to the entry's frame count means every
    // frame of it was delivered.
    std::atomic<Entry*> current{nullptr};
    std::atomic<std::uint32_t> frameIndex{0};
};

} // namespace tessaron
