#include "tessaron/media/sources/AudioPlayerFileSource.h"

#include "tessaron/media/sources/LoopRegion.h"
#include "tessaron/media/sources/PlaybackTime.h"
#include "tessaron/media/sources/PlayableWav.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace tessaron {

namespace {

// What one WavDecoder read may take.
constexpr std::uint32_t decoderReadFrames = 48000;

std::uint32_t toFrame(double seconds, std::uint32_t sampleRate) {
    const std::uint64_t frames = secondsToFrames(seconds, sampleRate);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

AudioPlayerFileSource::AudioPlayerFileSource(const std::string& path, Codec codec) {
    decoder = openPlayableWav(path, codec);
    sampleRate = decoder->getSampleRate();
    numberOfChannels = decoder->getNumberOfChannels();
    numberOfFrames = decoder->getNumberOfFrames();
    refillThreshold = sampleRate * 300 / 1000;
    bufferSizeFrames = sampleRate * 1000 / 1000;
    readBuffer = std::make_unique<buffer::AudioData<float>>(numberOfChannels, bufferSizeFrames);
    ringBuffer = std::make_unique<RingBuffer<float>>(numberOfChannels * bufferSizeFrames);
    endPosition.store(numberOfFrames);
    refill();
    startReader();
}

AudioPlayerFileSource::~AudioPlayerFileSource() {
    stopReader();
}

void AudioPlayerFileSource::startReader() {
    stopRequested.store(false);
    readerThread = std::thread([this] { runReader(); });
}

void AudioPlayerFileSource::stopReader() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        stopRequested.store(true);
    }
    wakeCondition.notify_one();
    if (readerThread.joinable()) {
        readerThread.join();
    }
}

void AudioPlayerFileSource::runReader() {
    while (!stopRequested.load()) {
        refill();
        std::unique_lock<std::mutex> lock(wakeMutex);
        wakeCondition.wait_for(lock, std::chrono::milliseconds(100),
                               [this] { return stopRequested.load() || wakeRequested; });
        wakeRequested = false;
    }
}

void AudioPlayerFileSource::postSeek(std::uint32_t frame) {
    seekData.store(seekPendingBit | frame);
    wakeReader();
}

void AudioPlayerFileSource::setLoopingEnabled(bool enabled) {
    looping.store(enabled);
    if (enabled) {
        wakeReader();
    }
}

bool AudioPlayerFileSource::wrapsAtEnd() const {
    return looping.load() && startPosition.load() < endPosition.load();
}

void AudioPlayerFileSource::wakeReader() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        wakeRequested = true;
    }
    wakeCondition.notify_one();
}

void AudioPlayerFileSource::takePendingSeek() {
    if (!isPending(seekData.load())) {
        return;
    }
    // read is kept out while the ring is emptied and the flags change, so it can neither take
    // audio from before the seek nor mark the source finished after the end was set back.
    AudioAccessGuard::ControlScope exclusive(ringGuard);
    ringBuffer->discard(ringBuffer->getAvailableItemsToConsume());
    // The flag goes only once the seek is in place, so that isFinished never sees the seek done
    // and the end from before it. Should a newer seek come meanwhile, that one is applied.
    std::uint64_t seek = seekData.load();
    do {
        const auto frame = static_cast<std::uint32_t>(seek & 0xFFFFFFFFu);
        readPosition.store(frame);
        if (frame < endPosition.load()) {
            endState.store(EndState::Reading);
        }
    } while (!seekData.compare_exchange_strong(seek, 0));
}

void AudioPlayerFileSource::readFromFile(std::uint32_t frame, std::uint32_t frames, float* interleaved) {
    while (frames > 0) {
        const std::uint32_t count = std::min(frames, decoderReadFrames);
        decoder->readFrames(frame, interleaved, count);
        frame += count;
        frames -= count;
        interleaved += std::size_t{count} * numberOfChannels;
    }
}

void AudioPlayerFileSource::refill() {
    takePendingSeek();
    if (endState.load() != EndState::Reading) {
        // An end the listener has not reached yet is taken back when looping was switched on since:
        // the walk below wraps from the end to the start.
        EndState reached = EndState::EndReached;
        if (!wrapsAtEnd() || !endState.compare_exchange_strong(reached, EndState::Reading)) {
            return;
        }
    }
    const std::uint32_t channels = numberOfChannels;
    if (ringBuffer->getAvailableItemsToConsume() / channels > refillThreshold) {
        return;
    }
    const std::uint32_t toRead = ringBuffer->getAvailableItemsToProduce() / channels;
    const std::uint32_t start = startPosition.load();
    const std::uint32_t end = endPosition.load();
    const bool loops = looping.load();
    float* block = readBuffer->getData();

    // Where in the block a whole loop region starting at `start` already lies: later repeats copy
    // it instead of reading the file again.
    std::optional<std::uint64_t> regionAt;
    const LoopRegionWalk walk =
        walkLoopRegion(readPosition.load(), toRead, start, end, loops,
                       [&](std::uint64_t from, std::uint64_t count, std::uint64_t at) {
                           float* target = block + at * channels;
                           if (from == start && regionAt) {
                               std::memcpy(target, block + *regionAt * channels, count * channels * sizeof(float));
                               return;
                           }
                           readFromFile(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(count), target);
                           if (from == start && count == end - start) {
                               regionAt = at;
                           }
                       });
    readPosition.store(static_cast<std::uint32_t>(walk.position));
    ringBuffer->produce(block, static_cast<std::uint32_t>(walk.delivered) * channels);
    // Only after the last frames are in the ring, so read never sees an empty ring and the end
    // before they arrive.
    if (walk.reachedEnd) {
        endState.store(EndState::EndReached);
    }
}

std::uint32_t AudioPlayerFileSource::read(float* interleaved, std::uint32_t frames) {
    if (isPending(seekData.load())) {
        return 0;
    }
    AudioAccessGuard::AudioScope access(ringGuard);
    if (!access.entered()) {
        return 0;
    }
    const std::uint32_t channels = numberOfChannels;
    const std::uint32_t available = ringBuffer->getAvailableItemsToConsume() / channels * channels;
    const std::uint32_t count = std::min<std::uint64_t>(available, std::uint64_t{frames} * channels);
    ringBuffer->consume(interleaved, count);
    // The end first: once it is seen, every frame the reader delivered is in the ring. A looping
    // source does not finish: its reader goes on from the start.
    if (endState.load() == EndState::EndReached && ringBuffer->getAvailableItemsToConsume() == 0 && !wrapsAtEnd()) {
        EndState reached = EndState::EndReached;
        endState.compare_exchange_strong(reached, EndState::Finished);
    }
    return count / channels;
}

bool AudioPlayerFileSource::isFinished() const {
    // The seek first: once it is no longer pending, the end state it left is the one read.
    return !isPending(seekData.load()) && endState.load() == EndState::Finished;
}

double AudioPlayerFileSource::getDuration() const {
    return framesToSeconds(numberOfFrames, sampleRate);
}

double AudioPlayerFileSource::getPosition() const {
    const std::uint64_t position = readPosition.load();
    const std::uint64_t buffered = ringBuffer->getAvailableItemsToConsume();
    if (!(getDuration() > 0.0) || sampleRate == 0 || numberOfChannels == 0 ||
        position * numberOfChannels < buffered) {
        return 0.0;
    }
    return framesToSeconds(position - buffered / numberOfChannels, sampleRate);
}

void AudioPlayerFileSource::setPosition(double seconds) {
    if (seconds > getEndPosition()) {
        postSeek(endPosition.load());
    } else if (seconds < getStartPosition()) {
        postSeek(startPosition.load());
    } else {
        postSeek(toFrame(seconds, sampleRate));
    }
}

double AudioPlayerFileSource::getStartPosition() const {
    return framesToSeconds(startPosition.load(), sampleRate);
}

void AudioPlayerFileSource::setStartPosition(double seconds) {
    if (seconds > getEndPosition()) {
        startPosition.store(endPosition.load());
    } else if (seconds < 0.0) {
        startPosition.store(0);
    } else {
        stopReader();
        startPosition.store(toFrame(seconds, sampleRate));
        if (readPosition.load() < startPosition.load()) {
            setPosition(seconds);
        }
        refill();
        startReader();
    }
}

double AudioPlayerFileSource::getEndPosition() const {
    return framesToSeconds(endPosition.load(), sampleRate);
}

void AudioPlayerFileSource::setEndPosition(double seconds) {
    if (seconds > getDuration()) {
        endPosition.store(numberOfFrames);
        return;
    }
    const std::uint32_t end = seconds < getStartPosition() ? startPosition.load() : toFrame(seconds, sampleRate);
    endPosition.store(end);
    if (readPosition.load() > end) {
        postSeek(end);
    }
}

} // namespace tessaron
