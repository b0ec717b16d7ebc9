/*
 * Streams frames of one WAV decoder on the calling thread. read hands the loop region walk a copy
 * callback, and copyFrames serves each run from a block of up to 16384 frames read ahead from the
 * file, refilling the block whenever a run starts outside it. Positions are frame indices kept in
 * plain members, so every call, read included, must come from one thread. read starts no earlier
 * than the start position.
 */
#include "tessaron/media/sources/AudioPlayerSynchronousFileSource.h"

#include "tessaron/media/sources/LoopRegion.h"
#include "tessaron/media/sources/PlayableWav.h"
#include "tessaron/media/sources/PlaybackTime.h"

#include <algorithm>

namespace tessaron {

namespace {

// Frames per file read; also sizes the ahead buffer at channels samples per frame, e.g. 32768
// floats for stereo.
constexpr std::uint64_t readAheadFrames = 16384;

} // namespace

AudioPlayerSynchronousFileSource::AudioPlayerSynchronousFileSource(const std::string& path, Codec codec)
    : decoder(openPlayableWav(path, codec)),
      ahead(readAheadFrames * decoder->getNumberOfChannels()),
      endPosition(decoder->getNumberOfFrames()) {}

AudioPlayerSynchronousFileSource::~AudioPlayerSynchronousFileSource() = default;

std::uint32_t AudioPlayerSynchronousFileSource::getSampleRate() const { return decoder->getSampleRate(); }

std::uint32_t AudioPlayerSynchronousFileSource::getNumberOfChannels() const {
    return decoder->getNumberOfChannels();
}

std::uint32_t AudioPlayerSynchronousFileSource::getNumberOfFrames() const { return decoder->getNumberOfFrames(); }

double AudioPlayerSynchronousFileSource::getDuration() const {
    return framesToSeconds(getNumberOfFrames(), getSampleRate());
}

double AudioPlayerSynchronousFileSource::getPosition() const { return framesToSeconds(position, getSampleRate()); }

void AudioPlayerSynchronousFileSource::setPosition(double seconds) {
    // Past the end, the position goes to the end and the finished flag is kept, so the next read
    // reports the end reached again, or wraps when looping.
    if (seconds > getEndPosition()) {
        position = endPosition;
        return;
    }
    finished = false;
    // A time before the start clamps to the start; otherwise frames are truncated, e.g. 1.5 s at
    // 48000 Hz gives frame 72000.
    position = seconds < getStartPosition() ? startPosition : secondsToFrames(seconds, getSampleRate());
}

double AudioPlayerSynchronousFileSource::getStartPosition() const {
    return framesToSeconds(startPosition, getSampleRate());
}

void AudioPlayerSynchronousFileSource::setStartPosition(double seconds) {
    if (seconds > getEndPosition()) {
        startPosition = endPosition;
    } else if (seconds < 0.0) {
        startPosition = 0;
    } else {
        startPosition = secondsToFrames(seconds, getSampleRate());
        // Only a position left before the new start is pulled up to it.
        if (position < startPosition) {
            setPosition(seconds);
        }
    }
}

double AudioPlayerSynchronousFileSource::getEndPosition() const {
    return framesToSeconds(endPosition, getSampleRate());
}

void AudioPlayerSynchronousFileSource::setEndPosition(double seconds) {
    if (seconds > getDuration()) {
        endPosition = getNumberOfFrames();
        return;
    }
    endPosition = seconds < getStartPosition() ? startPosition : secondsToFrames(seconds, getSampleRate());
    // A position beyond the new end is moved; when seconds was below the start, setPosition puts
    // it at the start, which now equals the end.
    if (position > endPosition) {
        setPosition(seconds);
    }
}

std::uint32_t AudioPlayerSynchronousFileSource::read(float* interleaved, std::uint32_t frames) {
    const std::uint32_t channels = getNumberOfChannels();
    // E.g. start 0, end 100, position 90, 30 frames, looping: frames 90 to 99 land at slot 0, the
    // walk wraps, and frames 0 to 19 land at slot 10; the position becomes 20 and 30 frames are
    // delivered.
    const LoopRegionWalk walk = walkLoopRegion(
        std::max(position, startPosition), frames, startPosition, endPosition, looping,
        [&](std::uint64_t from, std::uint64_t count, std::uint64_t at) {
            copyFrames(from, count, interleaved + at * channels);
        });
    position = walk.position;
    finished = walk.reachedEnd;
    return static_cast<std::uint32_t>(walk.delivered);
}

void AudioPlayerSynchronousFileSource::copyFrames(std::uint64_t from, std::uint64_t count, float* out) {
    const std::uint32_t channels = getNumberOfChannels();
    while (count > 0) {
        if (from < aheadStart || from >= aheadStart + aheadFrames) {
            aheadStart = from;
            // The block never runs past the file: at from = 20000 in a file of 30000 frames it
            // holds 10000 frames.
            aheadFrames = std::min<std::uint64_t>(readAheadFrames, getNumberOfFrames() - from);
            decoder->readFrames(static_cast<std::uint32_t>(from), ahead.data(),
                                static_cast<std::uint32_t>(aheadFrames));
        }
        // Copies only what this block holds, then loops to refill; e.g. aheadStart 16384 with
        // 16384 frames and from 20000 gives at most 12768 frames.
        const std::uint64_t frames = std::min(count, aheadStart + aheadFrames - from);
        std::copy_n(ahead.data() + (from - aheadStart) * channels, frames * channels, out);
        from += frames;
        count -= frames;
        out += frames * channels;
    }
}

} // namespace tessaron
