/*
 * Mirrors the primary stream's blocks onto another output device. start opens an output-only
 * AudioIO on the configured device, with pullCallback as its callback, and prepare sizes a planar
 * ring plus, when the two opened rates differ, a stereo resampler with interleaving scratch. feed,
 * on the primary stream thread, copies or resamples each block into the ring; pull, on this
 * output's stream thread, drains the ring and pads with zeros. The atomic `running` flag gates
 * both sides: start sets it only after everything is built, and markStopped clears it before
 * finishStop closes the stream and empties the ring.
 */
#include "tessaron/engine/SecondaryOutput.h"

#include "tessaron/audio/Interleaving.h"
#include "tessaron/core/Logger.h"
#include "tessaron/engine/StreamParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaron {

namespace {

// Rates of 0 (unknown) count as 48 kHz when sizing.
constexpr unsigned int fallbackRate = 48000;
// Headroom over the primary block: some APIs deliver blocks larger than the one granted.
constexpr unsigned int minBlockFrames = 8192;

// The message carries AudioIO's text for the failing code.
Error startError(AudioErrorType code) {
    return Error("Failed to start secondary AudioIO: " + AudioIO::errorTypeToString(code));
}

// Clears channels `from` up to `to - 1`, each from frame `offset` to `frames`; callers pass an
// offset no greater than `frames`.
void zeroChannels(float** outputs, unsigned int from, unsigned int to, unsigned int offset, unsigned int frames) {
    for (unsigned int c = from; c < to; ++c) {
        std::memset(outputs[c] + offset, 0, sizeof(float) * (frames - offset));
    }
}

} // namespace

SecondaryOutput::SecondaryOutput(unsigned int id, const SystemAudioDevice& device, unsigned int numberOfChannels)
    : id(id), device(device), numberOfChannels(numberOfChannels) {}

// `running` is cleared before the stream is destroyed, so a pull still in progress at that point
// outputs zeros instead of reading the ring.
SecondaryOutput::~SecondaryOutput() {
    running.store(false);
    audioIO.reset();
}

Result<void> SecondaryOutput::start(AudioAPI api, const AudioDeviceBackendFactory& backendFactory,
                                    unsigned int primarySampleRate, unsigned int primaryBlockFrames,
                                    unsigned int preferredBufferSize, const std::string& streamName) {
    // Starting an output that already runs succeeds without reopening anything.
    if (running.load()) {
        return Result<void>();
    }
    StreamParameters parameters;
    parameters.selectedOutputDevice = device;
    parameters.numberOfOutputChannels = numberOfChannels;
    // `this` is the callback's user data, which is how pullCallback reaches pull on the stream
    // thread.
    auto io = std::make_unique<AudioIO>(api, parameters, &SecondaryOutput::pullCallback, this, backendFactory);
    // The device may have gone since it was added: never fall back to the default device.
    const auto isOurDevice = [&io, this] {
        const auto current = io->getCurrentOutputDevice();
        return current && current->id == device.id;
    };
    if (!isOurDevice()) {
        return startError(AudioInvalidDevice);
    }
    io->setStreamName(streamName);
    const AudioErrorType opened = io->openStream(false, true, parameters);
    if (opened != AudioNoError) {
        return startError(opened);
    }
    // Checked again after opening, with a mismatch closing the stream; the output never plays on a
    // device other than the one it was added for.
    if (!isOurDevice()) {
        io->closeStream();
        return startError(AudioInvalidDevice);
    }
    const unsigned int openedRate = io->getSampleRate();
    // The resampler handles at most two channels. For example, a 4-channel output at 44100 Hz
    // behind a 48000 Hz primary is refused, while a 2-channel one is resampled. A rate of 0 on
    // either side skips the check.
    if (numberOfChannels > 2 && primarySampleRate != 0 && openedRate != 0 && openedRate != primarySampleRate) {
        io->closeStream();
        return Error("Secondary outputs of more than 2 channels must run at the primary sample rate.");
    }
    // audioIO must be in place before prepare, which reads its buffer size. `running` is set last,
    // so feed and pull never see a half-built ring.
    audioIO = std::move(io);
    primaryRate = primarySampleRate;
    deviceRate = openedRate;
    prepare(primaryBlockFrames, preferredBufferSize);
    overflows.reset();
    underruns.reset();
    running.store(true);
    Logger::info("[AudioEngine] Started secondary output " + std::to_string(id) + " on device: " + device.name);
    return Result<void>();
}

// Example with a 512-frame primary block at 48000 Hz and a device at 44100 Hz: maxBlockFrames =
// min(max(1024, 8192), AudioIO::maxBufferSize), and maxResampledFrames = ceil(8192 × 44100 /
// 48000) + 64 = 7527 + 64 = 7591.
void SecondaryOutput::prepare(unsigned int primaryBlockFrames, unsigned int preferredBufferSize) {
    const unsigned int fromRate = primaryRate != 0 ? primaryRate : fallbackRate;
    const unsigned int toRate = deviceRate != 0 ? deviceRate : fallbackRate;
    const auto atDeviceRate = [&](unsigned int frames) {
        // Computed in double so the product cannot overflow unsigned; rounding up means the
        // device-rate estimate never falls short.
        return static_cast<unsigned int>(std::ceil(static_cast<double>(frames) * toRate / fromRate));
    };
    maxBlockFrames = std::min(std::max(primaryBlockFrames * 2, minBlockFrames), AudioIO::maxBufferSize);
    const bool resampling = primaryRate != 0 && deviceRate != 0 && primaryRate != deviceRate;
    maxResampledFrames = resampling ? atDeviceRate(maxBlockFrames) + 64 : 0;

    // A second of audio (or the preferred block), but never less than four blocks of either
    // stream, so that the two threads' block sizes cannot starve each other.
    unsigned int capacity = preferredBufferSize != 0 ? preferredBufferSize : std::max(fromRate, toRate);
    // Continuing the example: capacity starts at max(48000, 44100) = 48000 and is compared with 4
    // × max(ceil(512 × 0.91875) = 471, device block). With a 512-frame device block that is 2048,
    // so 48000 stays, and the result is then capped at maxRingFrames.
    capacity = std::max(capacity, 4 * std::max(atDeviceRate(primaryBlockFrames), audioIO->getBufferSize()));
    capacity = std::min(capacity, maxRingFrames);
    ring = std::make_unique<AudioRingBuffer<float>>(capacity, numberOfChannels, false);

    // make_unique of an array value-initialises, so every sample is zero. It is sized to the
    // larger limit so one buffer can stand in for any channel of a block feed writes, resampled or
    // not.
    silence = std::make_unique<float[]>(std::max(maxBlockFrames, maxResampledFrames));
    blockPointers.assign(numberOfChannels, silence.get());
    // Scratch from an earlier start is dropped, so after a start at matching rates `resampler` is
    // null; feed decides whether to resample by testing it.
    resampler.reset();
    interleavedInput.reset();
    interleavedOutput.reset();
    resampled.reset();
    resampledPointers.clear();
    if (!resampling) {
        return;
    }
    // Mono or interleaved stereo only: wider outputs at another rate are refused at start.
    const unsigned int channels = std::min(numberOfChannels, 2u);
    // Buffers are sized for two interleaved channels, since resampling is only reached with at
    // most two.
    resampler = std::make_unique<Resampler>(2, 2 * std::max(maxBlockFrames, maxResampledFrames));
    interleavedInput = std::make_unique<buffer::AudioData<float>>(1, 2 * maxBlockFrames);
    interleavedOutput = std::make_unique<buffer::AudioData<float>>(1, 2 * maxResampledFrames);
    resampled = std::make_unique<buffer::AudioData<float>>(2, maxResampledFrames);
    // Any channel without resampled data reads from the zeroed buffer.
    resampledPointers.assign(numberOfChannels, silence.get());
    for (unsigned int c = 0; c < channels; ++c) {
        resampledPointers[c] = resampled->getChannelPointers()[c];
    }
    Logger::info("[AudioEngine] Secondary output " + std::to_string(id) + " resampling from " +
                 std::to_string(primaryRate) + " to " + std::to_string(deviceRate));
}

// exchange answers the previous value, so only the first of several stops answers true.
bool SecondaryOutput::markStopped() { return running.exchange(false); }

// The stream is closed before the ring is cleared, so no pull can read the ring while it is
// emptied.
void SecondaryOutput::finishStop() {
    if (audioIO) {
        audioIO->closeStream();
        audioIO.reset();
    }
    if (ring) {
        ring->clear();
    }
    if (resampler) {
        resampler->reset();
    }
    Logger::info("[AudioEngine] Stopped secondary output " + std::to_string(id));
}

void SecondaryOutput::feed(float* const* outputs, unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
                           unsigned int sampleRate) {
    // Before start, or after a stop, the ring may not exist, so nothing past this point runs.
    if (!running.load()) {
        return;
    }
    // Scratch and resampler buffers hold at most maxBlockFrames. A larger block is dropped whole;
    // with a 512-frame primary that means anything over 8192 frames.
    if (numberOfFrames > maxBlockFrames) {
        overflows.report([&] {
            return "[AudioEngine] Secondary output " + std::to_string(id) + " overflow: dropping " +
                   std::to_string(numberOfFrames) + " frames";
        });
        return;
    }
    // Primary channels beyond this output's count are ignored.
    const unsigned int channels = std::min(numberOfOutputChannels, numberOfChannels);
    // Resampling depends on this block's rate, so a block already at the device rate is written as
    // is even when a resampler exists.
    if (resampler && sampleRate != deviceRate) {
        buffer::interleaveSamples<float>(outputs, interleavedInput->getData(), channels, numberOfFrames);
        const unsigned int frames =
            resampler->process(interleavedInput->getData(), interleavedOutput->getData(), sampleRate, deviceRate,
                               numberOfFrames, maxResampledFrames, channels, false);
        // A block that yields no output frames has nothing to write.
        if (frames == 0) {
            return;
        }
        buffer::deinterleaveSamples<float>(interleavedOutput->getData(), resampledPointers.data(), channels, frames);
        AudioBuffer<float> block(numberOfChannels, frames, false, deviceRate, resampledPointers.data());
        write(block, frames);
        return;
    }
    // Channels past the primary's keep pointing at silence.
    for (unsigned int c = 0; c < channels; ++c) {
        blockPointers[c] = outputs[c];
    }
    AudioBuffer<float> block(numberOfChannels, numberOfFrames, false, sampleRate, blockPointers.data());
    write(block, numberOfFrames);
}

void SecondaryOutput::write(AudioBuffer<float>& block, unsigned int frames) {
    // Overflow drops the block's tail. For example, with 300 frames free and a 512-frame block,
    // 300 frames are written and 212 reported dropped.
    const unsigned int free = ring->getAvailableFramesToProduce();
    if (free < frames) {
        // The newest frames go; the ring keeps what it holds.
        overflows.report([&] {
            return "[AudioEngine] Secondary output " + std::to_string(id) + " overflow: dropping " +
                   std::to_string(frames - free) + " frames";
        });
        frames = free;
    }
    if (frames != 0) {
        ring->produce(block, frames);
    }
}

void SecondaryOutput::pullCallback(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                                   unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
                                   unsigned int sampleRate, void* userData) {
    // userData is the SecondaryOutput passed to AudioIO in start; the stream has no input, so
    // `inputs` is not read.
    static_cast<SecondaryOutput*>(userData)->pull(outputs, numberOfOutputChannels, numberOfFrames);
}

void SecondaryOutput::pull(float** outputs, unsigned int numberOfOutputChannels, unsigned int numberOfFrames) {
    // A device buffer with fewer channels than this output's count gets silence on all its
    // channels.
    if (!running.load() || numberOfOutputChannels < numberOfChannels) {
        zeroChannels(outputs, 0, numberOfOutputChannels, 0, numberOfFrames);
        return;
    }
    // Device channels past this output's count stay silent.
    zeroChannels(outputs, numberOfChannels, numberOfOutputChannels, 0, numberOfFrames);
    const unsigned int available = ring->getAvailableFramesToConsume();
    if (available == 0) {
        zeroChannels(outputs, 0, numberOfChannels, 0, numberOfFrames);
        return;
    }
    // Example: with 300 frames available and a 512-frame request, 300 frames are consumed, frames
    // 300 to 511 are zeroed and an underrun is reported.
    const unsigned int frames = std::min(available, numberOfFrames);
    // The view wraps the device's own channel pointers, so consume writes straight into the output
    // buffers.
    AudioBuffer<float> view(numberOfChannels, frames, false, deviceRate, outputs);
    ring->consume(view, frames);
    if (frames < numberOfFrames) {
        underruns.report([&] {
            return "[AudioEngine] Secondary output " + std::to_string(id) + " underrun: " + std::to_string(available) +
                   "/" + std::to_string(numberOfFrames) + " frames available";
        });
        zeroChannels(outputs, 0, numberOfChannels, frames, numberOfFrames);
    }
}

} // namespace tessaron
