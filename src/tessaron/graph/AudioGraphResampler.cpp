#include "tessaron/graph/AudioGraphResampler.h"

#include "tessaron/audio/AudioBufferConversions.h"
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/core/Logger.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessaron {

namespace {

// Frames the input FIFO holds, and the frames per channel plane of the interleaving scratch: one
// second at 48 kHz. The output FIFO holds twice as many, for the reserve it keeps.
constexpr unsigned int fifoFrames = 48000;
constexpr unsigned int outputFifoFrames = 2 * fifoFrames;
constexpr unsigned int maxChannels = 2;
constexpr unsigned int scratchSamples = maxChannels * fifoFrames;
// Frames the linear converter may be off the exact ratio on both queues, and its one frame of lag.
constexpr unsigned int primingMargin = 4;

int checkedBufferSize(int bufferSize) {
    if (bufferSize < 1 || bufferSize > static_cast<int>(fifoFrames)) {
        const std::string message = "[AudioGraphResampler] Buffer size must be between 1 and " +
                                    std::to_string(fifoFrames) + ", not " + std::to_string(bufferSize) + ".";
        Logger::error(message);
        throw std::runtime_error(message);
    }
    return bufferSize;
}

// Error paths only; logging must not throw out of the audio path either.
void logError(const char* text, const char* detail = "") noexcept {
    try {
        if (Logger::isEnabled(LogLevel::Error)) {
            Logger::error(std::string(text) + detail);
        }
    } catch (...) {
    }
}

bool fitsScratch(const AudioBuffer<float>* buffer) {
    if (buffer == nullptr) {
        return true;
    }
    const unsigned int channels = buffer->getNumberOfChannels();
    if (channels >= 1 && channels <= maxChannels &&
        static_cast<unsigned long long>(channels) * buffer->getNumberOfFrames() <= scratchSamples) {
        return true;
    }
    if (Logger::isEnabled(LogLevel::Error)) {
        Logger::error("[AudioGraphResampler] A device block carries 1 or 2 channels of at most " +
                      std::to_string(scratchSamples) + " samples; refused " + std::to_string(channels) +
                      " channels x " + std::to_string(buffer->getNumberOfFrames()) + " frames.");
    }
    return false;
}

} // namespace

AudioGraphResampler::AudioGraphResampler(int sampleRate, int bufferSize)
    : sampleRate(sampleRate),
      bufferSize(checkedBufferSize(bufferSize)),
      interleavingScratch(maxChannels, fifoFrames),
      graphInputBlock(maxChannels, static_cast<unsigned int>(bufferSize)),
      graphOutputBlock(maxChannels, static_cast<unsigned int>(bufferSize)) {}

AudioGraphResampler::~AudioGraphResampler() = default;

void AudioGraphResampler::setProcessCallback(ProcessCallback callback) { processCallback = std::move(callback); }

bool AudioGraphResampler::setNumberOfBuses(unsigned int inputBuses, unsigned int outputBuses) {
    numberOfInputBuses = inputBuses;
    numberOfOutputBuses = outputBuses;
    return true;
}

unsigned int AudioGraphResampler::getMaxNumberOfDeviceFrames(unsigned int deviceSampleRate) const {
    const bool hasInput = numberOfInputBuses == 1;
    const bool hasOutput = numberOfOutputBuses == 1;
    if (numberOfInputBuses > 1 || numberOfOutputBuses > 1 || (!hasInput && !hasOutput) || deviceSampleRate == 0) {
        return 0;
    }
    // In whole numbers: a graph rate of 768000 and a device rate of 4 GHz still fit 64 bits.
    const std::int64_t graphRate = sampleRate;
    const std::int64_t deviceRate = deviceSampleRate;
    // The converter takes ratios from 1/256 to 256 either way.
    if (graphRate > 256 * deviceRate || deviceRate > 256 * graphRate) {
        return 0;
    }
    // A frame the linear converter may produce beyond the exact ratio in one call.
    constexpr std::int64_t rounding = 1;
    const std::int64_t capacity = fifoFrames;
    // The interleaving scratch holds a stereo block of the FIFO's size.
    std::int64_t frames = capacity;
    if (hasInput) {
        // The converted block joins less than one graph block left in the input FIFO.
        frames = std::min(frames, (capacity - bufferSize - rounding) * deviceRate / graphRate);
    }
    if (hasOutput) {
        const std::int64_t convertedGraphBlock = (bufferSize * deviceRate + graphRate - 1) / graphRate;
        // Without input, graph blocks are added until one device block is queued: less than one
        // device block beside one converted graph block. With input, the output first waits for a
        // device block and a converted graph block (and the margin); the block in which it starts
        // may add up to another of each, and from then on the queue holds no more than then.
        const std::int64_t outputCapacity = outputFifoFrames;
        const std::int64_t reserve = 2 * convertedGraphBlock + 2 * primingMargin + 2 * rounding;
        frames = std::min(frames, hasInput ? (outputCapacity - reserve) / 2 : outputCapacity - convertedGraphBlock);
    }
    return frames < 1 ? 0 : static_cast<unsigned int>(frames);
}

bool AudioGraphResampler::process(AudioBusList& inAudioBuses, AudioBusList& outAudioBuses) {
    AudioBuffer<float>* output = nullptr;
    try {
        if (inAudioBuses.getNumberOfBuses() != numberOfInputBuses) {
            if (Logger::isEnabled(LogLevel::Error)) {
                Logger::error("[AudioGraph] Input AudioBusList's number of audio buses (" +
                              std::to_string(inAudioBuses.getNumberOfBuses()) +
                              ") must match AudioGraph's number of input buses (" +
                              std::to_string(numberOfInputBuses) + ")");
            }
            return false;
        }
        if (outAudioBuses.getNumberOfBuses() != numberOfOutputBuses) {
            if (Logger::isEnabled(LogLevel::Error)) {
                Logger::error("[AudioGraph] Output AudioBusList's number of audio buses (" +
                              std::to_string(outAudioBuses.getNumberOfBuses()) +
                              ") must match AudioGraph's number of output buses (" +
                              std::to_string(numberOfOutputBuses) + ")");
            }
            return false;
        }
        AudioBuffer<float>* input = numberOfInputBuses > 0 ? inAudioBuses.getBus(0).getBuffer() : nullptr;
        output = numberOfOutputBuses > 0 ? outAudioBuses.getBus(0).getBuffer() : nullptr;
        return process(input, output);
    } catch (const std::exception& exception) {
        logError("[AudioGraphResampler] Could not process the block: ", exception.what());
    } catch (...) {
        logError("[AudioGraphResampler] Could not process the block.");
    }
    // Runs on the audio thread: no exception leaves; the device gets silence for this block.
    if (output != nullptr) {
        output->clear();
    }
    return false;
}

bool AudioGraphResampler::process(AudioBuffer<float>* input, AudioBuffer<float>* output) {
    const bool inputOnly = numberOfInputBuses == 1 && numberOfOutputBuses == 0;
    const bool inputAndOutput = numberOfInputBuses == 1 && numberOfOutputBuses == 1;
    const bool outputOnly = numberOfInputBuses == 0 && numberOfOutputBuses == 1;
    if (!inputOnly && !inputAndOutput && !outputOnly) {
        logError("AudioGraphResampler does not support more than 1 input and 1 output bus.");
        return false;
    }
    if ((numberOfInputBuses == 1 && input == nullptr) || (numberOfOutputBuses == 1 && output == nullptr)) {
        logError("[AudioGraphResampler] A device bus has no buffer.");
        return false;
    }
    if (!fitsScratch(input) || !fitsScratch(output)) {
        return false;
    }
    configureResamplers(input, output);

    bool callbacksSucceeded = true;
    if (input != nullptr) {
        if (!pushInputBufferToResampler(*input)) {
            return false;
        }
        AudioBuffer<float> graphInput(input->getNumberOfChannels(), static_cast<unsigned int>(bufferSize), false,
                                      static_cast<unsigned int>(sampleRate), graphInputBlock.getChannelPointers());
        if (output == nullptr) {
            while (inputResampler->getNumberOfAvailableFrames() >= static_cast<unsigned int>(bufferSize)) {
                popInputBufferFromResampler(graphInput);
                callbacksSucceeded = callProcessCallback(&graphInput, nullptr) && callbacksSucceeded;
            }
            return callbacksSucceeded;
        }
        AudioBuffer<float> graphOutput(output->getNumberOfChannels(), static_cast<unsigned int>(bufferSize), false,
                                       static_cast<unsigned int>(sampleRate), graphOutputBlock.getChannelPointers());
        while (inputResampler->getNumberOfAvailableFrames() >= static_cast<unsigned int>(bufferSize)) {
            popInputBufferFromResampler(graphInput);
            if (!callProcessCallback(&graphInput, &graphOutput)) {
                callbacksSucceeded = false;
                graphOutput.clear();  // a failed block goes on as silence, not as the previous one
            }
            if (!pushOutputBufferToResampler(graphOutput)) {
                return false;
            }
        }
        // Until the first sound the output waits for a reserve of one converted graph block beside
        // the device block, so that a device block in which no graph block runs still finds a whole
        // block queued; from then on the queue never runs dry.
        const unsigned int available = outputResampler->getNumberOfAvailableFrames();
        const unsigned int frames = output->getNumberOfFrames();
        if (available < frames || (!outputStarted && available < primedFrames(*output))) {
            output->clear();
        } else {
            popOutputBufferFromResampler(*output);
            outputStarted = true;
        }
        return callbacksSucceeded;
    }

    AudioBuffer<float> graphOutput(output->getNumberOfChannels(), static_cast<unsigned int>(bufferSize), false,
                                   static_cast<unsigned int>(sampleRate), graphOutputBlock.getChannelPointers());
    while (outputResampler->getNumberOfAvailableFrames() < output->getNumberOfFrames()) {
        if (!callProcessCallback(nullptr, &graphOutput)) {
            callbacksSucceeded = false;
            graphOutput.clear();
        }
        if (!pushOutputBufferToResampler(graphOutput)) {
            return false;
        }
    }
    popOutputBufferFromResampler(*output);
    return callbacksSucceeded;
}

void AudioGraphResampler::configureResamplers(AudioBuffer<float>* input, AudioBuffer<float>* output) {
    // A new FIFO has no rates, so it always gets them here; a device that changes its rate or
    // channel count drops what was queued on that side.
    if (input != nullptr) {
        const unsigned int channels = input->getNumberOfChannels();
        if (!inputResampler || inputResampler->getNumberOfChannels() != channels) {
            inputResampler = std::make_unique<ResamplingFIFO>(channels, fifoFrames);
            outputStarted = false;
        }
        if (inputResampler->getInputSampleRate() != static_cast<int>(input->getSampleRate())) {
            inputResampler->setSampleRates(static_cast<int>(input->getSampleRate()), sampleRate);
            inputResampler->reset();
            outputStarted = false;
        }
    }
    if (output != nullptr) {
        const unsigned int channels = output->getNumberOfChannels();
        if (!outputResampler || outputResampler->getNumberOfChannels() != channels) {
            outputResampler = std::make_unique<ResamplingFIFO>(channels, outputFifoFrames);
            outputStarted = false;
        }
        if (outputResampler->getOutputSampleRate() != static_cast<int>(output->getSampleRate())) {
            outputResampler->setSampleRates(sampleRate, static_cast<int>(output->getSampleRate()));
            outputResampler->reset();
            outputStarted = false;
        }
    }
}

unsigned int AudioGraphResampler::primedFrames(const AudioBuffer<float>& output) const {
    const std::uint64_t convertedGraphBlock =
        (std::uint64_t{static_cast<unsigned int>(bufferSize)} * output.getSampleRate() + sampleRate - 1) /
        static_cast<unsigned int>(sampleRate);
    return static_cast<unsigned int>(
        std::min<std::uint64_t>(output.getNumberOfFrames() + convertedGraphBlock + primingMargin, outputFifoFrames));
}

bool AudioGraphResampler::callProcessCallback(AudioBuffer<float>* input, AudioBuffer<float>* output) {
    if (!processCallback) {
        logError("[AudioGraphResampler] No process callback is installed.");
        return false;
    }
    // Fixed lists on the stack: nothing allocates per graph block.
    AudioBusArray<0> noBuses;
    AudioBusArray<1> inputBus;
    AudioBusArray<1> outputBus;
    inputBus.getBus(0).setBuffer(input);
    outputBus.getBus(0).setBuffer(output);
    AudioBusList& inputs = numberOfInputBuses == 1 ? static_cast<AudioBusList&>(inputBus) : noBuses;
    AudioBusList& outputs = numberOfOutputBuses == 1 ? static_cast<AudioBusList&>(outputBus) : noBuses;
    return processCallback(inputs, outputs);
}

bool AudioGraphResampler::pushInputBufferToResampler(AudioBuffer<float>& buffer) {
    return pushToResampler(*inputResampler, buffer, buffer.getSampleRate());
}

bool AudioGraphResampler::pushOutputBufferToResampler(AudioBuffer<float>& buffer) {
    return pushToResampler(*outputResampler, buffer, static_cast<unsigned int>(sampleRate));
}

void AudioGraphResampler::popInputBufferFromResampler(AudioBuffer<float>& buffer) {
    popFromResampler(*inputResampler, buffer, static_cast<unsigned int>(bufferSize),
                     static_cast<unsigned int>(sampleRate));
}

void AudioGraphResampler::popOutputBufferFromResampler(AudioBuffer<float>& buffer) {
    popFromResampler(*outputResampler, buffer, buffer.getNumberOfFrames(), buffer.getSampleRate());
}

bool AudioGraphResampler::pushToResampler(ResamplingFIFO& fifo, AudioBuffer<float>& buffer,
                                          unsigned int viewSampleRate) {
    const unsigned int channels = buffer.getNumberOfChannels();
    const unsigned int frames = buffer.getNumberOfFrames();
    const float* samples = buffer.getReadPointer(0);
    if (channels > 1 && !buffer.getIsInterleaved()) {
        AudioBuffer<float> interleaved(channels, frames, viewSampleRate, interleavingScratch.getData());
        interleave(buffer, interleaved);
        samples = interleavingScratch.getData();
    }
    if (fifo.push(samples, static_cast<int>(frames)) < static_cast<int>(frames)) {
        logError("[AudioGraphResampler] Could not push audio to FIFO. Use a larger buffer size.");
        return false;
    }
    return true;
}

void AudioGraphResampler::popFromResampler(ResamplingFIFO& fifo, AudioBuffer<float>& buffer, unsigned int frames,
                                           unsigned int viewSampleRate) {
    const unsigned int channels = buffer.getNumberOfChannels();
    if (channels > 1 && buffer.getIsInterleaved()) {
        fifo.pop(buffer.getWritePointer(0), static_cast<int>(frames));
        return;
    }
    fifo.pop(interleavingScratch.getData(), static_cast<int>(frames));
    AudioBuffer<float> interleaved(channels, frames, viewSampleRate, interleavingScratch.getData());
    if (channels == 1) {
        buffer.copyFrom(interleaved);
    } else {
        deinterleave(interleaved, buffer);
    }
}

} // namespace tessaron
