#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/media/sources/AudioMemorySource.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include <limits>
#include <utility>

namespace tessaron {

SynchronizedAudioPlayerNode::SynchronizedAudioPlayerNode(const TSAnyMap&) { type = "SynchronizedAudioPlayerNode"; }

SynchronizedAudioPlayerNode::~SynchronizedAudioPlayerNode() {
    converterStopping.store(true);
    // Any rate but 0 wakes the converter; it sees the stop before converting anything.
    requestConversion(std::numeric_limits<std::uint32_t>::max());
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
    {
        const AudioAccessGuard::ControlScope scope(sourceGuard);
        previous = std::exchange(source, std::move(next));
    }
    // A negotiation that met the hand-over left the new rate to this load.
    if (negotiated.load() && source->getSampleRate() != sampleRate.load()) {
        requestConversion(sampleRate.load());
    }
}

void SynchronizedAudioPlayerNode::requestConversion(std::uint32_t rate) noexcept {
    conversionRate.store(rate);
    // A futex wake when the converter waits: no lock, no allocation.
    conversionRate.notify_one();
}

void SynchronizedAudioPlayerNode::runConverter() {
    for (;;) {
        conversionRate.wait(0);
        if (converterStopping.load()) {
            return;
        }
        std::uint32_t rate = conversionRate.load();
        if (rate == 0) {
            continue;
        }
        convertPosted(rate);
    }
}

void SynchronizedAudioPlayerNode::convertPosted(std::uint32_t rate) {
    convertSource(rate);
    // A rate posted meanwhile stays pending for the next turn.
    conversionRate.compare_exchange_strong(rate, 0);
}

void SynchronizedAudioPlayerNode::convertSource(std::uint32_t rate) {
    // Freed here, after the lock, never on the audio thread.
    std::unique_ptr<AudioMemorySource> previous;
    const std::lock_guard<std::mutex> lock(controlMutex);
    // A rate the converter read before a negotiation out of real time posted and converted to
    // another is stale by now.
    if (!source || source->getSampleRate() == rate || conversionRate.load() != rate) {
        return;
    }
    // Blocks are silent meanwhile but may still read the samples that are being converted.
    std::unique_ptr<AudioMemorySource> converted = source->convertedTo(rate);
    if (!converted) {
        return;  // logged; the file plays at its own rate
    }
    const AudioAccessGuard::ControlScope scope(sourceGuard);
    previous = std::exchange(source, std::move(converted));
}

bool SynchronizedAudioPlayerNode::hasSource() const {
    const std::lock_guard<std::mutex> lock(controlMutex);
    return source != nullptr;
}

void SynchronizedAudioPlayerNode::setOffset(double seconds) {
    offset.store(nodes::truncateToFrame(seconds * sampleRate.load()));
}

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
        const std::string path = TSAny::convert<std::string>(params.at("audioFilePath"));
        const Codec codec = codecFromString(TSAny::convert<std::string>(params.at("codec")));
        load(path, codec);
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
        // Posted first, so that the converter, should it still hold an earlier rate, does not
        // convert back to it afterwards; no wake-up, this thread does the work.
        conversionRate.store(input.sampleRate);
        convertPosted(input.sampleRate);
        return true;
    }
    const AudioAccessGuard::AudioScope scope(sourceGuard);
    // A load holding the guard asks for the rate itself. A pending conversion to an earlier rate
    // is redirected even when the file is at this one, so that it ends.
    if (scope.entered() && source &&
        (source->getSampleRate() != input.sampleRate || conversionRate.load() != 0)) {
        requestConversion(input.sampleRate);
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
    const AudioAccessGuard::AudioScope scope(sourceGuard);
    if (!scope.entered() || !source || positions == nullptr || conversionRate.load(std::memory_order_relaxed) != 0) {
        out->clear();
        return true;
    }
    const double shift = offset.load(std::memory_order_relaxed);
    const bool monoFile = source->getNumberOfChannels() == 1;
    for (unsigned int channel = 0; channel < out->getNumberOfChannels(); ++channel) {
        float* samples = out->getWritePointer(channel);
        const unsigned int fileChannel = monoFile ? 0 : channel;
        for (unsigned int i = 0; i < frames; ++i) {
            const std::int32_t position = nodes::truncateToFrame(positions[i]);
            samples[i] = position < 0 ? 0.0f
                                      : source->getSample(fileChannel, nodes::truncateToFrame(position - shift));
        }
    }
    return true;
}

} // namespace tessaron
