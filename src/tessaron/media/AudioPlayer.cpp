/*
 * Plays one source at a time into the caller's interleaved output, converting the sample rate
 * through a resampler and the channel count between mono and stereo. Control calls take a mutex
 * and, when they touch render state, the access guard's control scope. process never takes the
 * mutex and renders silence when it cannot enter the guard. Samples flow from the source, through
 * the resampler when rates differ, into a ring of source-channel samples at the output rate, then
 * through channel mapping into the output. Work is cut into sub-blocks sized so that neither the
 * ring nor the converter stores can overflow.
 */
#include "tessaron/media/AudioPlayer.h"

#include "tessaron/audio/AudioAccessGuard.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/Precondition.h"
#include "tessaron/media/sources/AudioPlayerFileSource.h"
#include "tessaron/media/sources/AudioPlayerMemorySource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace tessaron {

namespace {

// These are the capacities of every fixed store (channels and frames for the scratch buffers and
// resampler, samples for the ring). All are allocated once in the Impl constructor, so process
// never allocates.
constexpr unsigned int maxChannels = 2;
constexpr unsigned int maxFrames = 48000;
constexpr unsigned int ringSamples = 48000;
// A sub-block puts less than three times its samples into the ring.
constexpr unsigned int maxSubBlockSamples = ringSamples / 3;
// Source samples per converter pass: half the converter's input store, so that what it keeps
// from one pass always fits beside the next.
constexpr unsigned int maxConverterInputSamples = maxChannels * maxFrames / 2;

// lo for NaN and anything below it.
double clampSeconds(double seconds, double lo, double hi) {
    // Written as a negated comparison because every comparison with NaN is false, which sends NaN
    // to lo.
    if (!(seconds > lo)) {
        return lo;
    }
    return seconds > hi ? hi : seconds;
}

} // namespace

struct AudioPlayer::Impl {
    Impl()
        : resampler(maxChannels, maxFrames),
          ringBuffer(ringSamples),
          sourceScratch(maxChannels, maxFrames),
          resampledScratch(maxChannels, maxFrames) {}

    // Swaps the source while no process runs, control lock held, and answers the replaced one
    // for retire.
    std::unique_ptr<AudioPlayerSource> replaceSource(std::unique_ptr<AudioPlayerSource> owned,
                                                     AudioPlayerSource* borrowed) {
        // An owned source takes precedence over a borrowed pointer, and two nulls clear the
        // source.
        AudioPlayerSource* next = owned ? owned.get() : borrowed;
        AudioAccessGuard::ControlScope exclusive(guard);
        // After the swap, owned holds the previous owned source, or null if the previous source
        // was borrowed; a borrowed source is never freed here.
        std::swap(ownedSource, owned);
        source = next;
        return owned;
    }

    // Control lock held: pauses, rewinds and drops what is buffered.
    void stop() {
        // Cleared before the guard is taken, so a process that enters afterwards sees the player
        // stopped.
        isPlaying.store(false);
        AudioAccessGuard::ControlScope exclusive(guard);
        if (source != nullptr) {
            source->setPosition(0.0);
        }
        // Both the converter state and the ring are dropped, so the next play starts at position 0
        // with no stale samples.
        resampler.reset();
        ringBuffer.reset();
    }

    // Frees a replaced source once this thread is out of its emissions and blocks (DeferredWork):
    // a file source joins its reader, which neither an emission nor an audio thread may wait for.
    static void retire(std::unique_ptr<AudioPlayerSource> replaced) {
        if (replaced) {
            // The shared_ptr makes the lambda copyable, and the source is destroyed when the
            // deferred call resets it.
            DeferredWork::runLater([old = std::shared_ptr<AudioPlayerSource>(std::move(replaced))]() mutable {
                old.reset();
            });
        }
    }

    // The source is made (a file decoded) outside the control lock; the stop, when asked, and the
    // swap are then one step.
    template <typename MakeSource>
    bool loadSource(MakeSource&& make, const char* failure, bool stopFirst) {
        std::unique_ptr<AudioPlayerSource> made;
        try {
            // A construction error of any type becomes the logged failure and a null source. The
            // swap below then leaves the player with no source, after a stop when stopFirst is
            // set.
            made = make();
        } catch (...) {
            Logger::error(failure);
        }
        const bool loaded = made != nullptr;
        std::unique_ptr<AudioPlayerSource> replaced;
        {
            std::lock_guard<std::mutex> lock(control);
            if (stopFirst) {
                stop();
            }
            // The new source takes the looping setting inside the lock, so a concurrent
            // setLoopingEnabled cannot slip in between the two steps.
            if (made) {
                made->setLoopingEnabled(looping);
            }
            replaced = replaceSource(std::move(made), nullptr);
        }
        retire(std::move(replaced));
        // True only when a source was made; a failed load has still replaced, and so removed, the
        // previous source.
        return loaded;
    }

    unsigned int subBlockFrames(unsigned int sourceChannels, unsigned int sourceRate) const;
    bool renderSubBlock(float* output, unsigned int frames, unsigned int channels, unsigned int sourceRate,
                        unsigned int sourceChannels);
    void fillThroughResampler(unsigned int frames, unsigned int sourceRate, unsigned int sourceChannels,
                              bool finished);

    std::atomic<bool> isPlaying{false};
    // Taken by every control entry point but pause and isPlaying, since a host's listener may call
    // in beside the control thread: the source a call reaches stays set until it returns, and a
    // load's stop and swap are one step. Never taken by process.
    mutable std::mutex control;
    bool looping = false;  // under control
    AudioAccessGuard guard;

    // Touched by process, or by a control call holding the guard (and control).
    Resampler resampler;
    RingBuffer<float> ringBuffer;  // interleaved source-channel samples at the output rate
    buffer::AudioData<float> sourceScratch;
    buffer::AudioData<float> resampledScratch;
    unsigned int outputSampleRate = 0;
    std::unique_ptr<AudioPlayerSource> ownedSource;
    AudioPlayerSource* source = nullptr;
};

unsigned int AudioPlayer::Impl::subBlockFrames(unsigned int sourceChannels, unsigned int sourceRate) const {
    // Limits ring intake to maxSubBlockSamples (16000) per sub-block. When rates differ, it also
    // limits the output frames to those whose source frames fit in one converter pass. For stereo
    // 192000 to 48000: 16000/2 gives 8000 frames; ratio 0.25 and maxSourceFrames 48000/2 = 24000
    // give byRatio 6000, so frames becomes 6000; roundf(6000/0.25) = 24000 fits, and 6000 is
    // answered.
    unsigned int frames = maxSubBlockSamples / sourceChannels;
    if (sourceRate == outputSampleRate) {
        return frames;
    }
    const float ratio = static_cast<float>(outputSampleRate) / static_cast<float>(sourceRate);
    const unsigned int maxSourceFrames = maxConverterInputSamples / sourceChannels;
    const double byRatio = std::floor(static_cast<double>(maxSourceFrames) * ratio);
    if (byRatio < frames) {
        frames = static_cast<unsigned int>(byRatio);
    }
    // byRatio comes from a double product, while the source count is computed in float with
    // roundf, as fillThroughResampler does. This loop makes the two agree.
    while (frames > 1 && std::roundf(static_cast<float>(frames) / ratio) > static_cast<float>(maxSourceFrames)) {
        --frames;
    }
    // At least one frame, so the sub-block loop in process always advances.
    return std::max(frames, 1u);
}

void AudioPlayer::Impl::fillThroughResampler(unsigned int frames, unsigned int sourceRate,
                                             unsigned int sourceChannels, bool finished) {
    const unsigned int required = frames * sourceChannels;
    const float ratio = static_cast<float>(outputSampleRate) / static_cast<float>(sourceRate);
    const unsigned int maxSourceFrames = maxConverterInputSamples / sourceChannels;
    // The same bound as in subBlockFrames, so one read never exceeds a converter pass; in the
    // example above, 6000 output frames read 24000 source frames.
    const auto sourceFrames = static_cast<unsigned int>(
        std::clamp(std::roundf(static_cast<float>(frames) / ratio), 1.0f, static_cast<float>(maxSourceFrames)));
    float* input = sourceScratch.getData();
    float* converted = resampledScratch.getData();
    unsigned int total = 0;
    for (;;) {
        // Only what the source gave goes into the converter; once it is finished, the passes only
        // drain what the converter still holds.
        unsigned int got = 0;
        if (!finished) {
            got = source->read(input, sourceFrames);
            std::fill(input + std::size_t{got} * sourceChannels, input + std::size_t{sourceFrames} * sourceChannels,
                      0.0f);
            // Re-read after every read, so the pass that takes the last samples already tells the
            // converter to flush.
            finished = source->isFinished();
        }
        const unsigned int produced = resampler.process(input, converted, sourceRate, outputSampleRate, got, frames,
                                                        sourceChannels, finished) *
                                      sourceChannels;
        ringBuffer.produce(converted, produced);
        total += produced;
        // Stops once the sub-block's samples are in the ring, or when a pass yields nothing, so a
        // drained converter cannot keep the loop running.
        if (total >= required || produced == 0) {
            return;
        }
    }
}

bool AudioPlayer::Impl::renderSubBlock(float* output, unsigned int frames, unsigned int channels,
                                       unsigned int sourceRate, unsigned int sourceChannels) {
    const unsigned int required = frames * sourceChannels;
    float* samples = sourceScratch.getData();
    // Read once, before any read in this call, so the stop below applies only when the source had
    // already finished as this sub-block began.
    const bool finished = source->isFinished();
    if (ringBuffer.getAvailableItemsToConsume() < required) {
        if (sourceRate != outputSampleRate) {
            fillThroughResampler(frames, sourceRate, sourceChannels, finished);
        } else if (!finished) {
            // A short read leaves silence in the ring, which keeps the timing.
            std::fill(samples, samples + required, 0.0f);
            source->read(samples, frames);
            ringBuffer.produce(samples, required);
        }
    }
    // The ring holds less than required only when no more could be filled, and the shortfall is
    // zero-filled.
    const unsigned int taken = std::min(ringBuffer.getAvailableItemsToConsume(), required);
    ringBuffer.consume(samples, taken);
    std::fill(samples + taken, samples + required, 0.0f);
    // Playback stops only when the source had finished and the ring ran short; a source that is
    // still running but short of data just yields silence.
    if (finished && taken < required) {
        isPlaying.store(false);
    }

    // channels is at most 2 (a precondition of process) and sourceChannels is 1 or 2, so this
    // branch is stereo to mono and averages L and R: 0.4 and 0.2 give 0.3.
    if (channels < sourceChannels) {
        for (unsigned int f = 0; f < frames; ++f) {
            output[f] = 0.5f * (samples[2 * f] + samples[2 * f + 1]);
        }
    } else if (sourceChannels < channels) {
        // Mono to stereo: each sample goes to both output channels.
        for (unsigned int f = 0; f < frames; ++f) {
            output[2 * f] = samples[f];
            output[2 * f + 1] = samples[f];
        }
    } else {
        std::copy(samples, samples + required, output);
    }
    // False ends the sub-block loop in process, and the rest of the output keeps the zeros written
    // at the start.
    return isPlaying.load();
}

AudioPlayer::AudioPlayer() : impl(std::make_unique<Impl>()) {}

AudioPlayer::~AudioPlayer() {
    // Detaches the source under the guard so that no process is inside it. The previous owned
    // source is destroyed here, not deferred.
    impl->replaceSource(nullptr, nullptr);
}

bool AudioPlayer::load(const std::string& path, Codec codec) {
    // The lambdas capture by reference, which holds because they run inside loadSource before it
    // returns.
    return impl->loadSource([&] { return std::make_unique<AudioPlayerMemorySource>(path, codec); },
                            "[AudioPlayer] Failed to initialize memory audio source.", true);
}

bool AudioPlayer::load(const std::vector<std::uint8_t>& bytes, Codec codec) {
    return impl->loadSource([&] { return std::make_unique<AudioPlayerMemorySource>(bytes, codec); },
                            "[AudioPlayer] Failed to initialize memory audio source.", true);
}

// Unlike the other loads, a buffer load does not stop first, so isPlaying is kept.
bool AudioPlayer::load(const AudioBuffer<float>& buffer, bool copy) {
    return impl->loadSource([&] { return std::make_unique<AudioPlayerMemorySource>(buffer, copy); },
                            "[AudioPlayer] Failed to initialize memory audio source.", false);
}

bool AudioPlayer::stream(const std::string& path, Codec codec) {
    // Any codec other than WAV leaves the player stopped with no source, logs nothing, and answers
    // false.
    if (codec != Codec::Wav) {
        std::unique_ptr<AudioPlayerSource> replaced;
        {
            std::lock_guard<std::mutex> lock(impl->control);
            impl->stop();
            replaced = impl->replaceSource(nullptr, nullptr);
        }
        Impl::retire(std::move(replaced));
        return false;
    }
    return impl->loadSource([&] { return std::make_unique<AudioPlayerFileSource>(path, codec); },
                            "[AudioPlayer] Failed to initialize streaming audio source.", true);
}

void AudioPlayer::setSource(AudioPlayerSource* source) {
    std::unique_ptr<AudioPlayerSource> replaced;
    {
        std::lock_guard<std::mutex> lock(impl->control);
        impl->stop();
        // The source is borrowed and replaceSource takes no ownership of it, so the caller must
        // keep it alive until it is replaced or the player is destroyed.
        replaced = impl->replaceSource(nullptr, source);
    }
    Impl::retire(std::move(replaced));
}

void AudioPlayer::play() {
    std::lock_guard<std::mutex> lock(impl->control);
    // play is ignored when there is no source; taking the lock keeps this check from racing a
    // load's swap.
    if (impl->source != nullptr) {
        impl->isPlaying.store(true);
    }
}

void AudioPlayer::pause() {
    // Lock-free: only the flag changes, so the position and the ring stay as they are and playback
    // resumes from there.
    impl->isPlaying.store(false);
}

void AudioPlayer::stop() {
    std::lock_guard<std::mutex> lock(impl->control);
    impl->stop();
}

bool AudioPlayer::isPlaying() const {
    return impl->isPlaying.load();
}

bool AudioPlayer::isLoopingEnabled() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->looping;
}

void AudioPlayer::setLoopingEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(impl->control);
    impl->looping = enabled;
    if (impl->source != nullptr) {
        impl->source->setLoopingEnabled(enabled);
    }
}

double AudioPlayer::getDuration() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->source != nullptr ? impl->source->getDuration() : 0.0;
}

double AudioPlayer::getPosition() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->source != nullptr ? impl->source->getPosition() : 0.0;
}

double AudioPlayer::getStartPosition() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->source != nullptr ? impl->source->getStartPosition() : 0.0;
}

double AudioPlayer::getEndPosition() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->source != nullptr ? impl->source->getEndPosition() : 0.0;
}

void AudioPlayer::setPosition(double seconds) {
    std::lock_guard<std::mutex> lock(impl->control);
    if (AudioPlayerSource* source = impl->source) {
        // Clamped to [0, duration], with NaN going to 0.
        source->setPosition(clampSeconds(seconds, 0.0, source->getDuration()));
    }
}

void AudioPlayer::setStartPosition(double seconds) {
    std::lock_guard<std::mutex> lock(impl->control);
    if (AudioPlayerSource* source = impl->source) {
        // The start is kept within [0, end].
        source->setStartPosition(clampSeconds(seconds, 0.0, source->getEndPosition()));
    }
}

void AudioPlayer::setEndPosition(double seconds) {
    std::lock_guard<std::mutex> lock(impl->control);
    if (AudioPlayerSource* source = impl->source) {
        // The end is kept within [start, duration].
        source->setEndPosition(clampSeconds(seconds, source->getStartPosition(), source->getDuration()));
    }
}

std::uint32_t AudioPlayer::getSourceSampleRate() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->source != nullptr ? impl->source->getSampleRate() : 0;
}

std::uint32_t AudioPlayer::getSourceNumberOfChannels() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return impl->source != nullptr ? impl->source->getNumberOfChannels() : 0;
}

std::int32_t AudioPlayer::getNumberOfBufferedFrames() const {
    std::lock_guard<std::mutex> lock(impl->control);
    return static_cast<std::int32_t>(impl->ringBuffer.getAvailableItemsToConsume()) +
           impl->resampler.getNumberOfBufferedFrames();
}

void AudioPlayer::process(float* output, std::uint32_t numberOfFrames, std::uint32_t numberOfChannels,
                          std::uint32_t sampleRate) {
    TESSARON_PRECONDITION(numberOfChannels <= maxChannels);
    TESSARON_PRECONDITION(output != nullptr || numberOfFrames == 0 || numberOfChannels == 0);
    // Silence is written first, so every early return below leaves a zeroed block.
    std::fill(output, output + std::size_t{numberOfFrames} * numberOfChannels, 0.0f);
    if (numberOfFrames == 0 || numberOfChannels == 0) {
        return;
    }
    AudioAccessGuard::AudioScope access(impl->guard);
    // When a control call holds the guard, entered is false and the block stays silent instead of
    // waiting.
    if (!access.entered()) {
        return;
    }
    Impl& state = *impl;
    if (sampleRate != state.outputSampleRate) {
        // Ring contents were converted for the old rate, so they are dropped when the output rate
        // changes. The first call with a nonzero rate always resets, because the stored rate
        // starts at 0.
        state.ringBuffer.reset();
        state.outputSampleRate = sampleRate;
    }
    if (!state.isPlaying.load()) {
        return;
    }
    AudioPlayerSource* source = state.source;
    const unsigned int sourceRate = source != nullptr ? source->getSampleRate() : 0;
    const unsigned int sourceChannels = source != nullptr ? source->getNumberOfChannels() : 0;
    // Nothing can play (no source after a failed buffer load, or a caller's source the player
    // cannot take): stop rather than call into it.
    if (sourceRate == 0 || sourceChannels == 0 || sourceChannels > maxChannels || sampleRate == 0) {
        state.isPlaying.store(false);
        return;
    }
    // Computed once per block, since the rates and channel counts are fixed for the whole call.
    const unsigned int step = state.subBlockFrames(sourceChannels, sourceRate);
    for (std::uint32_t done = 0; done < numberOfFrames; done += step) {
        // The last sub-block takes the remainder: 1000 frames with a step of 384 go 384, 384, 232.
        const unsigned int frames = std::min<std::uint32_t>(step, numberOfFrames - done);
        // The output pointer advances by frames times the output channel count, because the output
        // is interleaved at its own width.
        if (!state.renderSubBlock(output + std::size_t{done} * numberOfChannels, frames, numberOfChannels,
                                  sourceRate, sourceChannels)) {
            return;
        }
    }
}

} // namespace tessaron
