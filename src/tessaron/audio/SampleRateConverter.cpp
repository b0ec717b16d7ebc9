/*
 * Wraps one libsamplerate linear-interpolation state behind a pimpl and caches the current rate
 * pair and its ratio beside it. setSampleRates checks and stores the ratio. process builds an
 * SRC_DATA request from that ratio and runs it through the history object together with the state.
 * reset clears both the library state and the history.
 */
#include "tessaron/audio/SampleRateConverter.h"

#include "tessaron/audio/LinearConverterHistory.h"

#include <samplerate.h>

#include <climits>
#include <stdexcept>

namespace tessaron {

struct SampleRateConverter::Impl {
    explicit Impl(unsigned int numberOfChannels) : history(numberOfChannels) {}

    // This stays null until src_new in the constructor succeeds, and the destructor frees it only
    // when it is set.
    SRC_STATE* state = nullptr;
    double ratio = 0.0;
    int inputSampleRate = 0;
    int outputSampleRate = 0;
    LinearConverterHistory history;

    ~Impl() {
        if (state != nullptr) {
            src_delete(state);
        }
    }
};

// impl is created before the checks, so a throw here still frees it through the unique_ptr while
// state is still null.
SampleRateConverter::SampleRateConverter(unsigned int numberOfChannels) : impl(std::make_unique<Impl>(numberOfChannels)) {
    // The library asserts (aborts) on 0 channels rather than reporting an error.
    if (numberOfChannels == 0 || numberOfChannels > static_cast<unsigned int>(INT_MAX)) {
        throw std::runtime_error("Failed to create SRC state");
    }
    int error = 0;
    impl->state = src_new(SRC_LINEAR, static_cast<int>(numberOfChannels), &error);
    if (error != 0 || impl->state == nullptr) {
        throw std::runtime_error("Failed to create SRC state");
    }
}

SampleRateConverter::~SampleRateConverter() = default;

int SampleRateConverter::getNumberOfChannels() const { return src_get_channels(impl->state); }

double SampleRateConverter::getRatio() const { return impl->ratio; }

int SampleRateConverter::getInputSampleRate() const { return impl->inputSampleRate; }

int SampleRateConverter::getOutputSampleRate() const { return impl->outputSampleRate; }

void SampleRateConverter::setSampleRates(int inputSampleRate, int outputSampleRate) {
    if (inputSampleRate == impl->inputSampleRate && outputSampleRate == impl->outputSampleRate) {
        return;
    }
    // For example, 44100 in and 48000 out give a ratio of about 1.088.
    const double ratio = static_cast<double>(outputSampleRate) / static_cast<double>(inputSampleRate);
    // The converter takes the NaN of 0 / 0 as valid (and is broken by it): refuse it here.
    if (ratio != ratio || src_is_valid_ratio(ratio) == 0) {
        throw std::runtime_error("Invalid SRC ratio");
    }
    // The members change only after the checks pass, so a refused pair leaves the old rates and
    // ratio in place.
    impl->ratio = ratio;
    impl->inputSampleRate = inputSampleRate;
    impl->outputSampleRate = outputSampleRate;
}

void SampleRateConverter::process(const float* input, int numberOfInputFrames, float* output,
                                  int maxNumberOfOutputFrames, bool endOfInput, int& inputFramesUsed,
                                  int& outputFramesGenerated) {
    // Both rates start at 0, so this catches a process call made before any pair has been stored.
    if (impl->inputSampleRate == 0 || impl->outputSampleRate == 0) {
        throw std::runtime_error("Input and output sample rates must be set before processing");
    }
    SRC_DATA request{};
    request.data_in = input;
    request.input_frames = numberOfInputFrames;
    request.data_out = output;
    request.output_frames = maxNumberOfOutputFrames;
    request.src_ratio = impl->ratio;
    request.end_of_input = endOfInput ? 1 : 0;
    if (impl->history.process(impl->state, request) != 0) {
        throw std::runtime_error("Failed to process SRC data");
    }
    // libsamplerate reports these counts as long, and they are narrowed back to int here.
    inputFramesUsed = static_cast<int>(request.input_frames_used);
    outputFramesGenerated = static_cast<int>(request.output_frames_gen);
}

void SampleRateConverter::reset() {
    if (src_reset(impl->state) != 0) {
        throw std::runtime_error("Failed to reset SRC state");
    }
    // The history is cleared only after the library reset succeeds, so a failed reset throws with
    // the history untouched.
    impl->history.reset();
}

} // namespace tessaron
