/*
 * Keeps a singly linked queue of entries, each an interleaved copy of one enqueued buffer. enqueue
 * fills an entry completely, then links it at the tail with a release store. read follows the
 * links from the current entry with acquire loads, copies whole runs, and leaves current and
 * frameIndex where it stopped; isFinished inspects that same position. Entries are freed only by
 * the destructor.
 */
#include "tessaron/media/sources/AudioPlayerBufferQueueSource.h"

#include "tessaron/core/Logger.h"
#include "tessaron/media/sources/PlaybackTime.h"

#include <algorithm>
#include <cstring>

namespace tessaron {

AudioPlayerBufferQueueSource::AudioPlayerBufferQueueSource(std::uint32_t sampleRate, std::uint32_t numberOfChannels)
    : sampleRate(sampleRate), numberOfChannels(numberOfChannels) {
    Logger::trace("[AudioPlayerBufferQueueSource] Created.");
}

AudioPlayerBufferQueueSource::~AudioPlayerBufferQueueSource() {
    Logger::trace("[AudioPlayerBufferQueueSource] Destroyed.");
    // Frees every entry, following the links from the head; read must no longer be running.
    Entry* entry = first.load();
    while (entry != nullptr) {
        Entry* next = entry->next.load();
        delete entry;
        entry = next;
    }
}

bool AudioPlayerBufferQueueSource::enqueue(const AudioBuffer<float>& buffer) {
    Logger::trace("[AudioPlayerBufferQueueSource] Enqueueing audio buffer.");
    if (buffer.getNumberOfChannels() != numberOfChannels) {
        Logger::error("[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's number of channels "
                      "does not match the audio player source.");
        return false;
    }
    if (buffer.getSampleRate() != sampleRate) {
        Logger::error("[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's sample rate does "
                      "not match the audio player source.");
        return false;
    }
    auto entry = std::make_unique<Entry>();
    entry->frames = buffer.getNumberOfFrames();
    // Interleaves frame by frame: with two channels, channel 1 of frame 3 lands at 3 x 2 + 1 = 7.
    entry->samples.resize(std::size_t{entry->frames} * numberOfChannels);
    std::size_t i = 0;
    for (std::uint32_t f = 0; f < entry->frames; ++f) {
        for (std::uint32_t c = 0; c < numberOfChannels; ++c) {
            entry->samples[i++] = buffer.getSample(c, f);
        }
    }
    // The count grows before the link is published, so getDuration can briefly include an entry
    // that read cannot reach yet.
    numberOfFrames.fetch_add(entry->frames);
    Entry* linked = entry.release();
    // The release store makes the filled samples and frame count visible to read's acquire load of
    // the same link.
    if (last == nullptr) {
        first.store(linked, std::memory_order_release);
    } else {
        last->next.store(linked, std::memory_order_release);
    }
    last = linked;
    return true;
}

AudioPlayerBufferQueueSource::Entry* AudioPlayerBufferQueueSource::currentEntry() const {
    Entry* entry = current.load(std::memory_order_acquire);
    // current stays null until the first read, so playback starts at the head.
    return entry != nullptr ? entry : first.load(std::memory_order_acquire);
}

bool AudioPlayerBufferQueueSource::isFinished() const {
    const Entry* entry = currentEntry();
    // A drained last entry counts as finished, but an enqueue after that links a successor and
    // makes this false again.
    return entry == nullptr ||
           (frameIndex.load() >= entry->frames && entry->next.load(std::memory_order_acquire) == nullptr);
}

double AudioPlayerBufferQueueSource::getDuration() const {
    return framesToSeconds(numberOfFrames.load(), sampleRate);
}

std::uint32_t AudioPlayerBufferQueueSource::read(float* interleaved, std::uint32_t frames) {
    Entry* entry = currentEntry();
    std::uint32_t index = frameIndex.load();
    std::uint32_t written = 0;
    while (entry != nullptr && written < frames) {
        if (index < entry->frames) {
            // With 512 wanted, 100 written and an entry of 1000 frames at index 900, count is
            // min(412, 100) = 100, and the next pass moves on to the following entry.
            const std::uint32_t count = std::min(frames - written, entry->frames - index);
            std::memcpy(interleaved + std::size_t{written} * numberOfChannels,
                        entry->samples.data() + std::size_t{index} * numberOfChannels,
                        std::size_t{count} * numberOfChannels * sizeof(float));
            written += count;
            index += count;
            continue;
        }
        Entry* next = entry->next.load(std::memory_order_acquire);
        // At the tail, entry and index stay at its end, so once another buffer is linked the next
        // call resumes at that buffer's first frame.
        if (next == nullptr) {
            break;
        }
        entry = next;
        index = 0;
    }
    current.store(entry, std::memory_order_release);
    frameIndex.store(index);
    return written;
}

} // namespace tessaron
