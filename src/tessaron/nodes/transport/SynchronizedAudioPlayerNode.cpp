#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"

#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/media/sources/AudioMemorySource.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tessaron {

SynchronizedAudioPlayerNode::SynchronizedAudioPlayerNode(const TSAnyMap&) { type = "SynchronizedAudioPlayerNode"; }

SynchronizedAudioPlayerNode::~SynchronizedAudioPlayerNode() {
    converterStopping.store(true);
    // Wakes the converter; it sees the stop before converting anything.
    requestConversion();
    if (converter.joinable()) {
        converter.join();
    }
}

NodeTypeInfo SynchronizedAudioPlayerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("SynchronizedAudioPlayer", "Synchronized Audio Player",
                                  "An audio player node that can be synchronized with a Timeline node.",
                                  {category::generation, category::music});
}

void SynchronizedAudioPlayerNode::load(const std::string& path, Codec codec) {
    auto next = std::make_unique<AudioMemorySource>(AudioPlayerNode::resolveFilePath(path), codec);
    // Converted before anyone else sees it, so a load while the graph runs plays at the graph's rate.
    if (negotiated.load()) {
        next->setSampleRate(sampleRate.load());
    }
    std::unique_ptr<AudioMemorySource> previous;
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (!converter.joinable()) {
        converter = std::thread([this] { runConverter(); });
    }
    const AudioAccessGuard::ControlScope scope(sourceGuard);
    previous = std::exchange(source, std::move(next));
    sourceRate.store(source->getSampleRate());
    // A negotiation since the conversion above either sees this file's rate and asks for its own,
    // or stored its rate before this reads it. Asked before the hand-over ends, so that no block
    // plays the file at a stale rate.
    if (negotiated.load() && source->getSampleRate() != sampleRate.load()) {
        requestConversion();
    }
}

void SynchronizedAudioPlayerNode::requestConversion() noexcept {
    conversionRequests.fetch_add(1);
    // A futex wake when the converter waits: no lock, no allocation.
    conversionRequests.notify_one();
}

void SynchronizedAudioPlayerNode::runConverter() {
    while (!converterStopping.load()) {
        conversionRequests.wait(conversionsServed.load());
        if (converterStopping.load()) {
            return;
        }
        convertToNegotiatedRate();
    }
}

void SynchronizedAudioPlayerNode::convertToNegotiatedRate() {
    const std::lock_guard<std::mutex> lock(controlMutex);
    // Every request made up to here is served by this pass, which converts to the rate it finds
    // after each hand-over: a negotiation either stored its rate before that look, or saw the
    // converted file's rate and asked again.
    const std::uint32_t served = conversionRequests.load();
    for (;;) {
        const std::uint32_t rate = sampleRate.load();
        if (!source || source->getSampleRate() == rate) {
            break;
        }
        // Blocks are silent meanwhile but may still read the samples that are being converted.
        std::unique_ptr<AudioMemorySource> converted = source->convertedTo(rate);
        if (!converted) {
            break;  // logged; the file plays at its own rate
        }
        {
            const AudioAccessGuard::ControlScope scope(sourceGuard);
            std::swap(source, converted);
            sourceRate.store(rate);
            if (handOverProbe != nullptr) {
                handOverProbe(*this);
            }
        }
        // converted holds the previous file now, freed here, never on the audio thread.
    }
    conversionsServed.store(served);
}

bool SynchronizedAudioPlayerNode::hasSource() const {
    const std::lock_guard<std::mutex> lock(controlMutex);
    return source != nullptr;
}

void SynchronizedAudioPlayerNode::setOffset(double seconds) { offsetSeconds.store(seconds); }

void SynchronizedAudioPlayerNode::setStartOffset(double seconds) {
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (source) {
        source->setStartOffsetSec(seconds);
    }
}

void SynchronizedAudioPlayerNode::setEndOffset(double seconds) {
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (source) {
        source->setEndOffsetSec(seconds);
    }
}

void SynchronizedAudioPlayerNode::setRepeat(bool repeat) {
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (source) {
        source->setRepeat(repeat);
    }
}

double SynchronizedAudioPlayerNode::durationMs() const {
    const std::lock_guard<std::mutex> lock(controlMutex);
    // The file's own rate: before negotiation its frames are not yet at the graph's.
    if (!source || source->getSampleRate() == 0) {
        return 0.0;
    }
    return static_cast<double>(source->getNumberOfFrames()) / source->getSampleRate() * 1000.0;
}

void SynchronizedAudioPlayerNode::setIsRealtime(bool isRealtime) { realtime.store(isRealtime); }

bool SynchronizedAudioPlayerNode::getIsRealtime() const { return realtime.load(); }

Result<void> SynchronizedAudioPlayerNode::setValue(const std::string& key, const TSAny& value) {
    if (key == "offset" || key == "startOffset" || key == "endOffset") {
        const Result<double> seconds = finiteNumberFor<double>(key, value);
        if (seconds.isError()) {
            return seconds.error();
        }
        if (key == "offset") {
            setOffset(seconds.value());
        } else if (key == "startOffset") {
            setStartOffset(seconds.value());
        } else {
            setEndOffset(seconds.value());
        }
    } else if (key == "repeat") {
        setRepeat(TSAny::convert<bool>(value));
    } else {
        return SingleBusAudioProcessorNode::setValue(key, value);
    }
    return Result<void>();
}

Result<TSAny> SynchronizedAudioPlayerNode::getValue(const std::string& key) {
    if (key == "duration") {
        return makeSuccessResult<TSAny>(TSAny(durationMs()));
    }
    return SingleBusAudioProcessorNode::getValue(key);
}

Result<TSAny> SynchronizedAudioPlayerNode::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "load") {
        const Result<std::string> path = textParameter(params, "audioFilePath", actionName);
        if (path.isError()) {
            return path.error();
        }
        const Result<std::string> codecName = textParameter(params, "codec", actionName);
        if (codecName.isError()) {
            return codecName.error();
        }
        // An unknown codec, a path refused or a file that cannot be read: the caller's to mend.
        try {
            load(path.value(), codecFromString(codecName.value()));
        } catch (const std::exception& failure) {
            return Error(failure.what());
        }
        return makeSuccessResult<TSAny>(TSAny(true));
    }
    return SingleBusAudioProcessorNode::callAction(actionName, params);
}

bool SynchronizedAudioPlayerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    const bool matched = AudioBusFormat::matchBusFormats(input, output);
    sampleRate.store(input.sampleRate);
    numberOfChannels.store(input.numberOfChannels);
    if (!matched || !input.isSet()) {
        return matched;
    }
    negotiated.store(true);
    if (!realtime.load()) {
        convertToNegotiatedRate();
        return true;
    }
    // A load or a hand-over in progress either sees this rate or has set the rate this reads.
    const std::uint32_t current = sourceRate.load();
    if (current != 0 && current != input.sampleRate) {
        requestConversion();
    }
    return true;
}

bool SynchronizedAudioPlayerNode::process(AudioBus& input, AudioBus& output) {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr) {
        return true;
    }
    const unsigned int frames = out->getNumberOfFrames();
    const float* positions = nodes::inputChannel(input, 0, frames);
    // Without channel 1 the input reads as channel 0 alone.
    const float* residuals = nodes::inputChannel(input, 1, frames);
    const AudioAccessGuard::AudioScope scope(sourceGuard);
    if (!scope.entered() || !source || positions == nullptr ||
        conversionRequests.load(std::memory_order_relaxed) != conversionsServed.load(std::memory_order_relaxed)) {
        out->clear();
        return true;
    }
    const auto shift = static_cast<double>(nodes::truncateToFrame(offsetSeconds.load(std::memory_order_relaxed) *
                                                sampleRate.load(std::memory_order_relaxed)));
    const bool monoFile = source->getNumberOfChannels() == 1;
    // The file frames of a run of frames, read once for every channel. A negative or NaN position,
    // and one before the offset, give frame -1, which the file answers with silence; so does one
    // beyond 64 bits. In double precision: exact within 2^53 frames, and no overflow for any offset.
    constexpr unsigned int run = 64;
    constexpr double beyond = 9223372036854775808.0;  // 2^63
    std::int64_t fileFrames[run];
    for (unsigned int from = 0; from < frames; from += run) {
        const unsigned int count = std::min(run, frames - from);
        for (unsigned int i = 0; i < count; ++i) {
            const double position =
                nodes::readPosition(positions[from + i], residuals != nullptr ? residuals[from + i] : 0.0f);
            const double fileFrame = position - shift;
            const bool inFile = position >= 0.0 && fileFrame >= 0.0 && fileFrame < beyond;
            fileFrames[i] = inFile ? static_cast<std::int64_t>(fileFrame) : -1;
        }
        for (unsigned int channel = 0; channel < out->getNumberOfChannels(); ++channel) {
            float* samples = out->getWritePointer(channel) + from;
            const unsigned int fileChannel = monoFile ? 0 : channel;
            for (unsigned int i = 0; i < count; ++i) {
                samples[i] = source->getSample(fileChannel, fileFrames[i]);
            }
        }
    }
    return true;
}

} // namespace tessaron
