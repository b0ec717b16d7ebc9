/*
 * Plays decoded audio held in memory through the pointer data, which points either at the source's
 * own samples or at a caller's mono buffer that was not copied. Start, end and playhead are
 * interleaved sample indexes (frame x channels), converted from seconds by toIndex and back by
 * toSeconds. The control-thread setters move the playhead with moveTo. read walks the region from
 * the playhead with walkLoopRegion and publishes the new index and reached-end flag in one
 * compare-and-swap, so a seek stored meanwhile is kept.
 */
#include "tessaron/media/sources/AudioPlayerMemorySource.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/media/AudioFileDecoding.h"
#include "tessaron/media/sources/LoopRegion.h"
#include "tessaron/media/sources/PlaybackTime.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tessaron {

AudioPlayerMemorySource::AudioPlayerMemorySource(const std::string& path, Codec codec) {
    // Checked first, so the message is only built when debug logging is on.
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioPlayerMemorySource] decode: " + logSafe(path));
    }
    decodeBytes(readAudioFileForDecoding(path, codec, "[AudioPlayerMemorySource]"), codec);
}

AudioPlayerMemorySource::AudioPlayerMemorySource(const std::vector<std::uint8_t>& bytes, Codec codec) {
    decodeBytes(bytes, codec);
}

AudioPlayerMemorySource::AudioPlayerMemorySource(const AudioBuffer<float>& buffer, bool copy) {
    if (buffer.getNumberOfChannels() != 1 || buffer.getSampleRate() == 0) {
        throw std::runtime_error("Could not load audio");
    }
    sampleRate = buffer.getSampleRate();
    numberOfChannels = 1;
    numberOfFrames = buffer.getNumberOfFrames();
    const float* channel = buffer.getReadPointer(0);
    if (copy) {
        samples.assign(channel, channel + numberOfFrames);
        data = samples.data();
    } else {
        // Without a copy the source reads the caller's channel memory directly, so that buffer
        // must outlive the source.
        data = channel;
    }
    endPosition.store(numberOfFrames);
}

void AudioPlayerMemorySource::decodeBytes(const std::vector<std::uint8_t>& bytes, Codec codec) {
    if (!decodeAudioForPlayback(bytes, codec, samples, sampleRate, numberOfChannels)) {
        throw std::runtime_error("Could not load audio");
    }
    data = samples.data();
    // Frames are samples divided by channels: 96000 stereo samples give 48000 frames.
    numberOfFrames = static_cast<std::uint32_t>(samples.size() / numberOfChannels);
    // The end starts at the last sample index, so the whole file plays.
    endPosition.store(samples.size());
}

std::uint64_t AudioPlayerMemorySource::toIndex(double seconds) const {
    // For example, 1.5 s at 48000 Hz in stereo is 72000 frames, which is index 144000.
    return secondsToFrames(seconds, sampleRate) * numberOfChannels;
}

double AudioPlayerMemorySource::toSeconds(std::uint64_t index) const {
    return numberOfChannels == 0 ? 0.0 : framesToSeconds(index / numberOfChannels, sampleRate);
}

bool AudioPlayerMemorySource::isFinished() const {
    return finishedOf(playhead.load(std::memory_order_acquire));
}

double AudioPlayerMemorySource::getDuration() const {
    return framesToSeconds(numberOfFrames, sampleRate);
}

double AudioPlayerMemorySource::getPosition() const {
    // Written as a negation so that a NaN duration also answers 0.
    if (!(getDuration() > 0.0) || sampleRate == 0 || numberOfChannels == 0) {
        return 0.0;
    }
    return toSeconds(indexOf(playhead.load(std::memory_order_acquire)));
}

void AudioPlayerMemorySource::moveTo(std::uint64_t index, bool clearFinished) {
    std::uint64_t current = playhead.load(std::memory_order_acquire);
    // A failed exchange reloads current, so a kept finished flag is taken from the value actually
    // replaced, even when read stored one meanwhile.
    while (!playhead.compare_exchange_weak(current, pack(index, !clearFinished && finishedOf(current)),
                                           std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

void AudioPlayerMemorySource::setPosition(double seconds) {
    if (seconds > getEndPosition()) {
        // A time past the end parks the playhead there and leaves the finished flag as it was.
        moveTo(endPosition.load(), false);
    } else if (seconds < getStartPosition()) {
        moveTo(startPosition.load(), true);
    } else {
        moveTo(toIndex(seconds), true);
    }
}

double AudioPlayerMemorySource::getStartPosition() const {
    return toSeconds(startPosition.load());
}

void AudioPlayerMemorySource::setStartPosition(double seconds) {
    if (seconds > getEndPosition()) {
        startPosition.store(endPosition.load());
    } else if (seconds < 0.0) {
        startPosition.store(0);
    } else {
        startPosition.store(toIndex(seconds));
        // Only a playhead before the new start is moved; one inside the region keeps playing where
        // it is.
        if (indexOf(playhead.load()) < startPosition.load()) {
            setPosition(seconds);
        }
    }
}

double AudioPlayerMemorySource::getEndPosition() const {
    return toSeconds(endPosition.load());
}

void AudioPlayerMemorySource::setEndPosition(double seconds) {
    if (seconds > getDuration()) {
        // A time past the duration restores the full length in samples.
        endPosition.store(std::uint64_t{numberOfFrames} * numberOfChannels);
        return;
    }
    // An end below the start collapses the region to the start. A playhead beyond the new end is
    // pulled back to it with the finished flag cleared.
    const std::uint64_t end = seconds < getStartPosition() ? startPosition.load() : toIndex(seconds);
    endPosition.store(end);
    if (indexOf(playhead.load()) > end) {
        moveTo(end, true);
    }
}

std::uint32_t AudioPlayerMemorySource::read(float* interleaved, std::uint32_t frames) {
    const std::uint64_t channels = numberOfChannels;
    if (channels == 0 || frames == 0) {
        return 0;
    }
    // Counted in samples, like every position here; the from, count and at values passed by
    // walkLoopRegion are sample indexes too.
    const std::uint64_t wanted = frames * channels;
    const std::uint64_t start = startPosition.load();
    const std::uint64_t end = endPosition.load();
    const bool loops = looping.load(std::memory_order_relaxed);
    std::uint64_t observed = playhead.load(std::memory_order_acquire);
    // A playhead below the start (setStartPosition can move the start past it) plays from the
    // start.
    const LoopRegionWalk walk =
        walkLoopRegion(std::max(indexOf(observed), start), wanted, start, end, loops,
                       [&](std::uint64_t from, std::uint64_t count, std::uint64_t at) {
                           std::memcpy(interleaved + at, data + from, count * sizeof(float));
                       });
    // A seek stored while this read ran wins: the read's own position and flag are dropped.
    playhead.compare_exchange_strong(observed, pack(walk.position, walk.reachedEnd), std::memory_order_acq_rel,
                                     std::memory_order_relaxed);
    // Delivered samples are turned back into whole frames for the caller.
    return static_cast<std::uint32_t>(walk.delivered / channels);
}

} // namespace tessaron
