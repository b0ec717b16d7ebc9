/*
 * Implements Resampler by funnelling every public process overload into processBuffered. The
 * overloads check channel counts or buffer shapes and, for 16-bit input, convert it to float in
 * inputScratch first. processBuffered appends the input to inputRing, copies every buffered whole
 * frame into inputScratch and runs one converter step through the raw process overload. It then
 * discards from the ring only the frames the converter used, so unused frames lead the next call.
 * The raw step picks the mono or stereo converter state with its matching history and fills the
 * request record shared in internals. reset clears states, histories and ring together, because
 * leftover input belongs to the converter history it was buffered against.
 */
#include "tessaron/audio/Resampler.h"

#include "tessaron/audio/AudioBufferConversions.h"
#include "tessaron/audio/AudioConstants.h"
#include "tessaron/audio/ResamplerInternals.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace tessaron {

namespace {

// Answers nullptr on failure, after deleting any state libsamplerate returned alongside the error;
// a null state later makes process convert nothing for that channel count.
SRC_STATE* createLinearState(int channels) {
    int error = 0;
    SRC_STATE* state = src_new(SRC_LINEAR, channels, &error);
    if (error != 0) {
        if (state != nullptr) {
            src_delete(state);
        }
        reportPreconditionFailure("error == 0", __func__);
        return nullptr;
    }
    return state;
}

// Each failed check is reported by TESSARON_PRECONDITION and answers false, so callers return
// before touching any buffer or the ring.
bool isSupportedChannelCount(unsigned int numChannels) {
    TESSARON_PRECONDITION(numChannels <= constants::STEREO, false);
    TESSARON_PRECONDITION(numChannels >= constants::MONO, false);
    return true;
}

// Both rates set and a ratio the converter accepts (1/256 .. 256). libsamplerate itself takes
// the NaN of 0 / 0 as valid, and its state is broken from then on until a reset.
bool isConvertible(unsigned int inputSampleRate, unsigned int outputSampleRate, double& ratio) {
    // Tested before dividing, so ratio is never NaN or infinite; on false, ratio is left as the
    // caller set it. For example, 44100 to 48000 gives a ratio of 48000 / 44100, about 1.088,
    // which the converter accepts.
    if (inputSampleRate == 0 || outputSampleRate == 0) {
        return false;
    }
    ratio = static_cast<double>(outputSampleRate) / static_cast<double>(inputSampleRate);
    return src_is_valid_ratio(ratio) != 0;
}

} // namespace

// scratchSamples is read back from inputScratch's reported size, not computed from the arguments.
// Both converter states are created up front; one that fails stays nullptr, and calls with that
// channel count then produce nothing.
Resampler::Resampler(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames)
    : internals(std::make_unique<ResamplerInternals>()),
      inputScratch(maxNumberOfChannels, maxNumberOfFrames),
      outputScratch(maxNumberOfChannels, maxNumberOfFrames),
      inputRing(maxNumberOfChannels * maxNumberOfFrames),
      scratchSamples(inputScratch.getMaxNumberOfChannels() * inputScratch.getMaxNumberOfFrames()) {
    internals->monoState = createLinearState(1);
    internals->stereoState = createLinearState(2);
}

Resampler::~Resampler() = default;

void Resampler::process(const float* input, float* output, unsigned int inputSampleRate,
                        unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                        unsigned int maxNumberOfOutputFrames, unsigned int numChannels, bool endOfInput,
                        unsigned int& numberOfInputFramesUsed, unsigned int& numberOfOutputFramesGenerated) {
    // Zeroed first so that every early return below reports no input used and no output generated.
    numberOfInputFramesUsed = 0;
    numberOfOutputFramesGenerated = 0;
    if (!isSupportedChannelCount(numChannels)) {
        return;
    }
    double ratio = 0.0;
    if (!isConvertible(inputSampleRate, outputSampleRate, ratio)) {
        return;
    }
    const bool mono = numChannels == constants::MONO;
    SRC_STATE* state = mono ? internals->monoState : internals->stereoState;
    if (state == nullptr) {
        return;
    }
    // The request record is shared by every call, so each field the step reads is set again here;
    // none carries over from an earlier call.
    SRC_DATA& request = internals->request;
    request.data_in = input;
    request.data_out = output;
    request.input_frames = numberOfInputFrames;
    request.output_frames = maxNumberOfOutputFrames;
    request.end_of_input = endOfInput ? 1 : 0;
    request.src_ratio = ratio;
    // A nonzero result leaves both counts at 0, so processBuffered discards nothing and the input
    // stays buffered.
    if ((mono ? internals->monoHistory : internals->stereoHistory).process(state, request) != 0) {
        return;
    }
    // The converter's counts are bounded by input_frames and output_frames, which came from
    // unsigned values, so the casts back fit.
    numberOfInputFramesUsed = static_cast<unsigned int>(request.input_frames_used);
    numberOfOutputFramesGenerated = static_cast<unsigned int>(request.output_frames_gen);
}

unsigned int Resampler::processBuffered(const float* input, float* output, unsigned int inputSampleRate,
                                        unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                                        unsigned int maxNumberOfOutputFrames, unsigned int numChannels,
                                        bool endOfInput, unsigned int& numberOfInputFramesUsed) {
    numberOfInputFramesUsed = 0;
    if (!isSupportedChannelCount(numChannels)) {
        return 0;
    }
    // Whole frames only; what does not fit beside the leftover is dropped (a rate the converter
    // cannot take keeps all input, so repeated calls would otherwise overfill the ring).
    const std::size_t offered = std::size_t{numberOfInputFrames} * numChannels;
    // Free space rounded down to whole frames: with 7 free samples and 2 channels, room is 6.
    const unsigned int room = inputRing.getAvailableItemsToProduce() / numChannels * numChannels;
    const auto accepted = static_cast<unsigned int>(std::min<std::size_t>(offered, room));
    if (accepted < offered && Logger::isEnabled(LogLevel::Error)) {
        Logger::error("[Resampler] Input does not fit the input ring: dropped " +
                      std::to_string((offered - accepted) / numChannels) + " frames.");
    }
    inputRing.produce(input, accepted);

    const unsigned int frames = inputRing.getAvailableItemsToConsume() / numChannels;
    inputRing.read(inputScratch.getData(), frames * numChannels);
    unsigned int generated = 0;
    process(inputScratch.getData(), output, inputSampleRate, outputSampleRate, frames, maxNumberOfOutputFrames,
            numChannels, endOfInput, numberOfInputFramesUsed, generated);
    // For example, with 480 stereo frames buffered and 300 used, 180 frames (360 samples) stay for
    // the next call.
    inputRing.discard(numberOfInputFramesUsed * numChannels);
    return generated;
}

// The buffered conversion without the used count, which callers of this form do not see.
unsigned int Resampler::process(const float* input, float* output, unsigned int inputSampleRate,
                                unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                                unsigned int maxNumberOfOutputFrames, unsigned int numChannels, bool endOfInput) {
    unsigned int used = 0;
    return processBuffered(input, output, inputSampleRate, outputSampleRate, numberOfInputFrames,
                           maxNumberOfOutputFrames, numChannels, endOfInput, used);
}

bool Resampler::fitsScratch(unsigned int numChannels, unsigned int numberOfFrames) const {
    // The product is taken in 64 bits, so a large frame count cannot wrap around and pass the
    // test.
    if (static_cast<unsigned long long>(numChannels) * numberOfFrames <= scratchSamples) {
        return true;
    }
    if (Logger::isEnabled(LogLevel::Error)) {
        Logger::error("[Resampler] A block of " + std::to_string(numChannels) + " channels x " +
                      std::to_string(numberOfFrames) + " frames exceeds the scratch of " +
                      std::to_string(scratchSamples) + " samples.");
    }
    return false;
}

// inputScratch is both the converted input here and the destination of processBuffered's read.
// This works because processBuffered copies the input into the ring before reading the ring back
// into the scratch.
unsigned int Resampler::process(const short int* input, float* output, unsigned int inputSampleRate,
                                unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                                unsigned int maxNumberOfOutputFrames, unsigned int numChannels, bool endOfInput) {
    if (!isSupportedChannelCount(numChannels) || !fitsScratch(numChannels, numberOfInputFrames)) {
        return 0;
    }
    // With no new frames the conversion is skipped, but processBuffered still runs so buffered
    // leftover can be converted.
    if (numberOfInputFrames > 0) {
        const AudioBuffer<short int> in(numChannels, numberOfInputFrames, inputSampleRate, const_cast<short int*>(input));
        AudioBuffer<float> scratch(numChannels, numberOfInputFrames, inputSampleRate, inputScratch.getData());
        shortIntToFloat(in, scratch);
    }
    unsigned int used = 0;
    return processBuffered(inputScratch.getData(), output, inputSampleRate, outputSampleRate, numberOfInputFrames,
                           maxNumberOfOutputFrames, numChannels, endOfInput, used);
}

namespace {

// Planar layout is accepted only for mono, because the callers pass channel 0's pointer as one
// interleaved block.
template <typename T>
bool haveResamplableShapes(const AudioBuffer<T>& input, const AudioBuffer<T>& output) {
    TESSARON_PRECONDITION(input.getNumberOfChannels() <= constants::STEREO, false);
    TESSARON_PRECONDITION(input.getIsInterleaved() || input.getNumberOfChannels() == constants::MONO, false);
    TESSARON_PRECONDITION(output.getNumberOfChannels() == input.getNumberOfChannels(), false);
    TESSARON_PRECONDITION(output.getIsInterleaved() == input.getIsInterleaved(), false);
    return true;
}

} // namespace

unsigned int Resampler::process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                unsigned int inputSampleRate, unsigned int outputSampleRate) {
    if (!haveResamplableShapes(input, output)) {
        return 0;
    }
    unsigned int used = 0;
    // endOfInput is always true here, so the converter flushes what it holds for this block.
    return processBuffered(input.getReadPointer(0), output.getWritePointer(0), inputSampleRate, outputSampleRate,
                           input.getNumberOfFrames(), output.getNumberOfFrames(), input.getNumberOfChannels(), true,
                           used);
}

unsigned int Resampler::process(const AudioBuffer<short int>& input, AudioBuffer<short int>& output,
                                unsigned int inputSampleRate, unsigned int outputSampleRate) {
    if (!haveResamplableShapes(input, output)) {
        return 0;
    }
    const unsigned int channels = input.getNumberOfChannels();
    const unsigned int inputFrames = input.getNumberOfFrames();
    const unsigned int outputFrames = output.getNumberOfFrames();
    // Both blocks must fit, because the input is converted into inputScratch and the output is
    // assembled in outputScratch before the final conversion to 16-bit.
    if (channels == 0 || !fitsScratch(channels, inputFrames) || !fitsScratch(channels, outputFrames)) {
        return 0;
    }
    AudioBuffer<float> in(channels, inputFrames, inputSampleRate, inputScratch.getData());
    AudioBuffer<float> out(channels, outputFrames, outputSampleRate, outputScratch.getData());
    shortIntToFloat(input, in);
    unsigned int used = 0;
    const unsigned int generated = processBuffered(inputScratch.getData(), outputScratch.getData(), inputSampleRate,
                                                   outputSampleRate, inputFrames, outputFrames, channels, true, used);
    // Every frame of output is rewritten: silence after the generated ones, not stale scratch.
    std::fill(outputScratch.getData() + std::size_t{generated} * channels,
              outputScratch.getData() + std::size_t{outputFrames} * channels, 0.0f);
    // The out view covers outputScratch, now holding the generated frames followed by zeros,
    // converted into the caller's 16-bit output.
    floatToShortInt(out, output);
    return generated;
}

unsigned int Resampler::process(const std::vector<float>& input, std::vector<float>& output,
                                unsigned int inputSampleRate, unsigned int outputSampleRate, unsigned int numChannels) {
    if (!isSupportedChannelCount(numChannels) || input.empty()) {
        return 0;
    }
    // Sizes follow the construction: with (2, 48000), chunks of 12000 samples into 48000 samples
    // of output, which leaves a ratio of 4 before leftover input accumulates.
    const unsigned int maxFrames = outputScratch.getMaxNumberOfFrames();
    // Whole frames per chunk and at least one frame. For mono with maxFrames 48000, chunks are
    // 48000 / 4 = 12000 samples and outputCapacity is 48000 frames.
    const unsigned int chunkSamples = std::max(numChannels, maxFrames / 4 / numChannels * numChannels);
    // outputScratch is used as one interleaved block of maxFrames samples, so it holds maxFrames /
    // numChannels frames.
    const unsigned int outputCapacity = maxFrames / numChannels;
    if (outputCapacity == 0) {
        Logger::error("[Resampler] The scratch cannot hold one frame of " + std::to_string(numChannels) +
                      " channels.");
        return 0;
    }

    unsigned int total = 0;
    unsigned int used = 0;
    // Answers whether the step made progress. The loops stop on false, so a rate pair the
    // converter refuses ends the call instead of spinning.
    const auto convert = [&](const float* samples, unsigned int frames, bool endOfInput) {
        const unsigned int generated = processBuffered(samples, outputScratch.getData(), inputSampleRate,
                                                       outputSampleRate, frames, outputCapacity, numChannels,
                                                       endOfInput, used);
        output.insert(output.end(), outputScratch.getData(),
                      outputScratch.getData() + std::size_t{generated} * numChannels);
        total += generated;
        return generated > 0 || used > 0;
    };

    const std::size_t size = input.size();
    for (std::size_t start = 0; start < size; start += chunkSamples) {
        const auto length = static_cast<unsigned int>(std::min<std::size_t>(chunkSamples, size - start));
        // endOfInput is set only for the final chunk, so the converter flushes only at the end of
        // the signal.
        const bool last = start + length >= size;
        // Above the ratio the chunk size allows, leftover input builds up: drain it first so the
        // chunk fits.
        while (inputRing.getAvailableItemsToProduce() < length && convert(input.data(), 0, false)) {
        }
        // Passes whole frames only: length / numChannels.
        convert(input.data() + start, length / numChannels, last);
    }
    // The whole signal: whatever the last call left in the ring is converted too.
    while (inputRing.getAvailableItemsToConsume() >= numChannels && convert(input.data(), 0, true)) {
    }
    return total;
}

// Skips states that failed at construction, so reset works when either state is null.
void Resampler::reset() {
    if (internals->monoState != nullptr) {
        src_reset(internals->monoState);
    }
    if (internals->stereoState != nullptr) {
        src_reset(internals->stereoState);
    }
    internals->monoHistory.reset();
    internals->stereoHistory.reset();
    inputRing.reset();
}

int Resampler::getNumberOfBufferedFrames() const { return static_cast<int>(inputRing.getAvailableItemsToConsume()); }

} // namespace tessaron
