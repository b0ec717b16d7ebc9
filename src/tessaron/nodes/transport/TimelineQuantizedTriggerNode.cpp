/*
 * Arms a one-shot trigger from control threads and, on the audio thread, waits for the incoming
 * timeline position to cross the next quantization boundary before starting its own frame count as
 * a position signal. The setters, play and setBusFormat write atomics. process reads them once per
 * block into locals, runs its frame loop on copies of its state, and publishes that state when the
 * block ends. getTimeToNextTriggerMs reads the last position process published, with the rate
 * stored by setBusFormat (48000 until then).
 */
#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include <cmath>

namespace tessaron {

namespace {

// Error text setValue returns when setQuantization refuses a value that did convert.
constexpr char quantizationRefused[] = "Quantization must be above 0.";

// Frames between boundaries: `spacing` 4-beat bars at the tempo. Infinite without a tempo, so
// that no boundary is ever found.
double boundaryUnit(std::uint32_t sampleRate, std::int32_t bpm, double spacing) {
    // Example: 48000 Hz at 120 bpm gives 24000 frames a beat and 96000 a bar, so a spacing of 0.25
    // puts a boundary every 24000 frames.
    return sampleRate / (bpm / 60.0) * 4.0 * spacing;
}

} // namespace

// The configuration map is not read; every setting starts at its member default.
TimelineQuantizedTriggerNode::TimelineQuantizedTriggerNode(const TSAnyMap&) { type = "TimelineQuantizedTriggerNode"; }

TimelineQuantizedTriggerNode::~TimelineQuantizedTriggerNode() = default;

NodeTypeInfo TimelineQuantizedTriggerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("TimelineQuantizedTrigger", "Timeline Quantized Trigger",
                                  "A node that triggers playback of a connected SynchronizedAudioPlayerNode at "
                                  "quantized intervals based on BPM and quantization settings.",
                                  {category::music, category::utility});
}

// Stored unchecked; 0 makes the boundary unit infinite, so process finds no boundary.
void TimelineQuantizedTriggerNode::setBpm(int newBpm) { bpm.store(newBpm); }

bool TimelineQuantizedTriggerNode::setQuantization(double newQuantization) {
    // 0 would make every frame a boundary; NaN is refused with it.
    if (!(newQuantization > 0.0)) {
        return false;
    }
    quantization.store(newQuantization);
    return true;
}

void TimelineQuantizedTriggerNode::setRetriggerQuantization(double newQuantization) {
    // Unchecked; process reads it when a trigger fires and, while the own clock runs, as the
    // spacing of the following boundaries.
    retriggerQuantization.store(newQuantization);
}

// True only when this call changed armed from false to true; the exchange makes two racing calls
// yield a single true.
bool TimelineQuantizedTriggerNode::play() { return !armed.exchange(true); }

bool TimelineQuantizedTriggerNode::isArmed() const { return armed.load(); }

double TimelineQuantizedTriggerNode::getTimeToNextTriggerMs() const {
    const std::int32_t tempo = bpm.load();
    const std::uint32_t rate = sampleRate.load();
    // Guards boundaryUnit and the millisecond conversion: bpm 0 would make the unit infinite, and
    // rate 0 would divide by zero below.
    if (tempo == 0 || rate == 0) {
        return 0.0;
    }
    const double unit = boundaryUnit(rate, tempo, quantization.load());
    const auto position = static_cast<double>(lastPosition.load());
    // Frames left are the unit minus the position modulo the unit, truncated. Example: unit 24000,
    // position 30000 is 6000 into the unit, so 18000 frames remain, 375 ms at 48 kHz. Exactly on a
    // boundary a whole unit remains, not 0. The quantization spacing is used even while the own
    // clock runs.
    const double remaining = std::trunc(unit - (position - unit * std::trunc(position / unit)));
    return remaining / rate * 1000.0;
}

Result<void> TimelineQuantizedTriggerNode::setValue(const std::string& key, const TSAny& value) {
    if (key == "bpm") {
        const Result<int> number = finiteNumberFor<int>(key, value);
        if (number.isError()) {
            return number.error();
        }
        setBpm(number.value());
        return Result<void>();
    }
    if (key == "quantization") {
        const Result<double> number = finiteNumberFor<double>(key, value);
        if (number.isError()) {
            return number.error();
        }
        // A number that converts but is not above 0 is reported as an error, and quantization
        // keeps its previous value.
        if (!setQuantization(number.value())) {
            return Error(quantizationRefused);
        }
        return Result<void>();
    }
    return SingleBusAudioProcessorNode::setValue(key, value);
}

Result<TSAny> TimelineQuantizedTriggerNode::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "play") {
        return makeSuccessResult<TSAny>(TSAny(play()));
    }
    return SingleBusAudioProcessorNode::callAction(actionName, params);
}

bool TimelineQuantizedTriggerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    const bool matched = AudioBusFormat::matchBusFormats(input, output);
    // Stored even when the formats did not match, so the boundary unit follows the input's rate
    // from the next block on.
    sampleRate.store(input.sampleRate);
    numberOfChannels.store(input.numberOfChannels);
    return matched;
}

bool TimelineQuantizedTriggerNode::process(AudioBus& input, AudioBus& output) {
    AudioBuffer<float>* out = output.getBuffer();
    const AudioBusFormat inputFormat = input.getFormat();
    // Without an output buffer the loop still runs over the input's frame count, so crossings and
    // an arming are consumed even though nothing is written.
    const unsigned int frames = out != nullptr ? out->getNumberOfFrames() : inputFormat.numberOfFrames;
    // An input without a buffer reads as position 0, one without channel 1 as channel 0 alone.
    const float* positions = nodes::inputChannel(input, 0, frames);
    const float* residuals = nodes::inputChannel(input, 1, frames);

    const std::int32_t tempo = bpm.load(std::memory_order_relaxed);
    const double retrigger = retriggerQuantization.load(std::memory_order_relaxed);
    bool clockRunning = ownClock.load(std::memory_order_relaxed);
    // The spacing is fixed for the whole block by the clock state at its start: a trigger that
    // starts the own clock mid-block keeps the quantization spacing until the next block.
    const double spacing = clockRunning ? retrigger : quantization.load(std::memory_order_relaxed);
    const double unit = boundaryUnit(sampleRate.load(std::memory_order_relaxed), tempo, spacing);

    // Only this thread writes these: work on copies, publish once.
    std::int64_t counter = triggerCounter.load(std::memory_order_relaxed);
    std::int64_t last = lastPosition.load(std::memory_order_relaxed);
    bool hasTriggered = triggered.load(std::memory_order_relaxed);
    float* outSamples = out != nullptr ? out->getWritePointer(0) : nullptr;
    float* outResiduals = out != nullptr && out->getNumberOfChannels() > 1 ? out->getWritePointer(1) : nullptr;
    for (unsigned int i = 0; i < frames; ++i) {
        // Snapshot for this frame: a trigger here switches the clock on for later frames only, so
        // this frame's position still comes from the input.
        const bool clock = clockRunning;
        double inputPosition = 0.0;
        if (positions != nullptr) {
            inputPosition = nodes::readPosition(positions[i], residuals != nullptr ? residuals[i] : 0.0f);
        }
        const double position = clock ? static_cast<double>(counter) : inputPosition;
        const std::int64_t previous = last;
        last = nodes::truncateToFrame(position);
        // Compares the unit-sized bucket of the previous and the current position. Example: unit
        // 24000, previous 23999 (bucket 0), position 24000.3 (bucket 1) gives a crossing. A jump
        // backwards, such as 50000 to 0, counts too. With an infinite unit both quotients are 0,
        // so nothing crosses.
        const bool crossed =
            std::trunc(static_cast<double>(previous) / unit) != std::trunc(std::trunc(position) / unit);
        // The exchange keeps an arming posted in this very frame for the next boundary.
        if (crossed && armed.load(std::memory_order_relaxed) && armed.exchange(false)) {
            hasTriggered = true;
            // The count restarts at 0 in this frame, also when a new play lands while a count
            // already runs.
            counter = 0;
            if (retrigger != 0.0) {
                clockRunning = true;
                // With the own clock the position is the count itself, and last 0 matches the 0
                // written this frame, so the next boundary lies one retrigger spacing after the
                // trigger.
                last = 0;
            }
        } else if (crossed && clock) {
            // One of the own count's boundaries passed with no arming: positions come from the
            // input again. last takes the input position so the next frame compares input against
            // input rather than against the count. The output count keeps running.
            clockRunning = false;
            last = nodes::truncateToFrame(inputPosition);
        }
        float value = 0.0f;
        float residual = 0.0f;
        // After the first trigger every frame writes the count, split over the two channels by
        // writePositions, then advances it; before that both outputs stay 0.
        if (hasTriggered) {
            nodes::writePositions(&value, &residual, 1, counter, 1);
            ++counter;
        }
        if (outSamples != nullptr) {
            outSamples[i] = value;
        }
        if (outResiduals != nullptr) {
            outResiduals[i] = residual;
        }
    }
    triggerCounter.store(counter, std::memory_order_relaxed);
    lastPosition.store(last, std::memory_order_relaxed);
    triggered.store(hasTriggered, std::memory_order_relaxed);
    ownClock.store(clockRunning, std::memory_order_relaxed);

    if (out != nullptr) {
        // Clears the channels past the two position channels so they stay silent.
        nodes::clearPastPositionChannels(*out);
    }
    return true;
}

} // namespace tessaron
