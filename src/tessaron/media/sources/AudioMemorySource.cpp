/*
 * Holds a whole decoded file as interleaved float samples and serves them by frame, trimming the
 * playable span by start and end offsets and wrapping frame indices over that span when repeat is
 * on. Offsets stay in seconds and become frames at the current rate on each call, so they follow a
 * rate change. Rate conversion resamples through the member resampler and swaps the result in.
 */
#include "tessaron/media/sources/AudioMemorySource.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/media/AudioFileDecoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessaron {

namespace {

// trunc(seconds x rate), NaN as 0, within +-2^53 so that the index arithmetic stays exact.
std::int64_t framesOf(double seconds, std::uint32_t rate) {
    // 0.5 s at 44100 Hz gives 22050 frames; -0.00002 s gives -0.882, which truncates to 0.
    const double frames = std::trunc(seconds * rate);
    constexpr double largest = 9007199254740992.0;
    if (std::isnan(frames)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(frames, -largest, largest));
}

} // namespace

AudioMemorySource::AudioMemorySource(const std::string& path, Codec codec) {
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioMemorySource] decode: " + logSafe(path));
    }
    std::uint32_t rate = 0;
    // A zero channel count is refused even after a successful decode, since the frame count below
    // divides by it.
    if (!decodeAudioForPlayback(readAudioFileForDecoding(path, codec, "[AudioMemorySource]"), codec, samples, rate,
                                numberOfChannels) ||
        numberOfChannels == 0) {
        throw std::runtime_error("Could not load audio");
    }
    sampleRate.store(rate);
    // A trailing partial frame, when the sample count is not a multiple of the channels, is left
    // out of the count.
    numberOfFrames.store(static_cast<std::uint32_t>(samples.size() / numberOfChannels));
}

AudioMemorySource::~AudioMemorySource() = default;

std::uint32_t AudioMemorySource::getSampleRate() const { return sampleRate.load(); }

std::uint32_t AudioMemorySource::getNumberOfChannels() const { return numberOfChannels; }

std::int64_t AudioMemorySource::playableFrames(std::int64_t startFrames) const {
    const std::int64_t endFrames = framesOf(endOffsetSec.load(std::memory_order_relaxed),
                                            sampleRate.load(std::memory_order_relaxed));
    // With 1000 frames, a start of 100 frames and an end of 50, 850 remain; offsets of 600 and 500
    // give -100, clamped to 0.
    const std::int64_t frames = numberOfFrames.load(std::memory_order_relaxed) - startFrames - endFrames;
    // Offsets that together cover the file leave nothing to play, not a wrapped count.
    return std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::uint32_t>::max());
}

std::uint32_t AudioMemorySource::getNumberOfFrames() const {
    const std::int64_t startFrames = framesOf(startOffsetSec.load(), sampleRate.load());
    return static_cast<std::uint32_t>(playableFrames(startFrames));
}

float AudioMemorySource::getSample(unsigned int channel, std::int64_t frame) const {
    if (frame < 0 || channel >= numberOfChannels) {
        return 0.0f;
    }
    const std::int64_t startFrames = framesOf(startOffsetSec.load(std::memory_order_relaxed),
                                              sampleRate.load(std::memory_order_relaxed));
    std::int64_t offsetFrame = frame;
    // The frame wraps over the playable span, so frame 900 of an 850-frame span reads span frame
    // 50.
    if (repeat.load(std::memory_order_relaxed)) {
        const std::int64_t period = playableFrames(startFrames);
        if (period == 0) {
            return 0.0f;
        }
        offsetFrame %= period;
    }
    // Past every sample (a frame far along without repeat): before the index could overflow.
    if (offsetFrame >= static_cast<std::int64_t>(samples.size())) {
        return 0.0f;
    }
    const std::int64_t index = (offsetFrame + startFrames) * numberOfChannels + channel;
    // A start offset can push the index past the end or, when negative, before the first sample;
    // both read as silence.
    if (index < 0 || index >= static_cast<std::int64_t>(samples.size())) {
        return 0.0f;
    }
    return samples[static_cast<std::size_t>(index)];
}

// The channel count is fixed by the decoded data, so requests to change it are ignored.
void AudioMemorySource::setNumberOfChannels(unsigned int) {}

void AudioMemorySource::setSampleRate(unsigned int rate) {
    const std::uint32_t currentRate = sampleRate.load();
    if (rate == 0 || rate == currentRate) {
        return;
    }
    std::vector<float> original;
    // The samples are moved out rather than copied so that convertFrom can rebuild them; on
    // failure they are swapped back, and the rate and frame count stay as they were.
    original.swap(samples);
    if (!convertFrom(original, currentRate, rate)) {
        samples.swap(original);
    }
}

std::unique_ptr<AudioMemorySource> AudioMemorySource::convertedTo(unsigned int rate) const {
    std::unique_ptr<AudioMemorySource> converted(new AudioMemorySource());
    converted->numberOfChannels = numberOfChannels;
    converted->repeat.store(repeat.load());
    converted->startOffsetSec.store(startOffsetSec.load());
    converted->endOffsetSec.store(endOffsetSec.load());
    // By short-circuit evaluation, convertFrom runs only for a nonzero, different rate; otherwise
    // the partly set-up copy is discarded and null is returned.
    if (rate == 0 || rate == sampleRate.load() || !converted->convertFrom(samples, sampleRate.load(), rate)) {
        return nullptr;
    }
    return converted;
}

bool AudioMemorySource::convertFrom(const std::vector<float>& from, std::uint32_t fromRate, std::uint32_t rate) {
    std::vector<float> converted;
    if (from.empty()) {
        samples.clear();
        numberOfFrames.store(0);
        sampleRate.store(rate);
        return true;
    }
    // Reserves the expected output plus slack: 1000 samples from 44100 to 48000 Hz reserve 1088 +
    // 64.
    converted.reserve(static_cast<std::size_t>(static_cast<double>(from.size()) * rate / fromRate) + 64);
    resampler.reset();
    const unsigned int frames = resampler.process(from, converted, fromRate, rate, numberOfChannels);
    // A zero frame count counts as failure and leaves samples, rate and frame count untouched.
    if (frames == 0) {
        Logger::error("[AudioMemorySource] Could not convert the audio from " + std::to_string(fromRate) + " Hz to " +
                      std::to_string(rate) + " Hz.");
        return false;
    }
    samples.swap(converted);
    numberOfFrames.store(frames);
    sampleRate.store(rate);
    return true;
}

void AudioMemorySource::setRepeat(bool enabled) { repeat.store(enabled); }

void AudioMemorySource::setStartOffsetSec(double seconds) { startOffsetSec.store(seconds); }

void AudioMemorySource::setEndOffsetSec(double seconds) { endOffsetSec.store(seconds); }

} // namespace tessaron
