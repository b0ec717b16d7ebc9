#include "tessaron/nodes/transport/TimelineNode.h"

#include "tessaron/core/ActionParameters.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessaron {

namespace {

constexpr unsigned int positionChannels = 2;

// The pending transport word: the seek's seconds as float bits in bits 0..31, whether a seek is
// posted in bit 32, the play command (None, Start, Pause or Stop) in bits 33..34.
constexpr std::uint64_t seekPosted = std::uint64_t{1} << 32;
constexpr int commandShift = 33;
constexpr std::uint64_t commandBits = std::uint64_t{3} << commandShift;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the audio thread takes requests without a lock");

constexpr std::uint64_t commandWord(TimelineNode::Command command) {
    return static_cast<std::uint64_t>(command) << commandShift;
}

// Two floats in one word, so that a pair is read as it was written.
std::uint64_t packFloats(float low, float high) {
    return std::bit_cast<std::uint32_t>(low) | static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(high)) << 32;
}

float lowFloat(std::uint64_t word) { return std::bit_cast<float>(static_cast<std::uint32_t>(word)); }

float highFloat(std::uint64_t word) { return std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32)); }

// A stop returns to 0: a seek to 0 seconds beside it.
constexpr std::uint64_t stopWord = commandWord(TimelineNode::Stop) | seekPosted;

TSAny answerTrue() { return TSAny(true); }

static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the position is published without a lock");

// A frame the block may jump to: within the exact range, so that counting on from it never nears
// the ends of 64 bits.
std::int64_t placeFrame(std::int64_t frame) {
    return std::clamp(frame, -nodes::exactPositionLimit, nodes::exactPositionLimit);
}

// Channels 0 and 1 carry the positions from `start` in steps of `step` (outputs are stereo).
void writePositions(AudioBuffer<float>& buffer, std::int64_t start, int step) {
    nodes::clearPastPositionChannels(buffer);
    nodes::writePositions(buffer.getWritePointer(0), buffer.getWritePointer(1), buffer.getNumberOfFrames(), start,
                          step);
}

std::string seekRangeMessage(std::uint32_t rate) {
    return "Position must lie within 2^48 frames of 0: " +
           std::to_string(nodes::exactPositionLimit / static_cast<std::int64_t>(rate)) + " s at " +
           std::to_string(rate) + " Hz.";
}

} // namespace

TimelineNode::TimelineNode() : TimelineNode(TSAnyMap()) {}

TimelineNode::TimelineNode(const TSAnyMap& configuration)
    : AudioSourceNode(nodes::readBusCount(configuration, "numberOfOutputs", 4)), pendingTransport(stopWord) {}

TimelineNode::~TimelineNode() = default;

NodeTypeInfo TimelineNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Timeline", "Timeline",
                                  "A timeline node that can be started, paused, stopped, and looped.",
                                  {category::utility, category::music});
}

void TimelineNode::postCommand(Command command) {
    std::uint64_t posted = pendingTransport.load();
    while (!pendingTransport.compare_exchange_weak(posted, (posted & ~commandBits) | commandWord(command))) {
    }
}

void TimelineNode::start() { postCommand(Start); }

void TimelineNode::pause() { postCommand(Pause); }

// Replaces the command and any seek posted before it.
void TimelineNode::stop() { pendingTransport.store(stopWord); }

// Kept in seconds: the block places it at the rate it runs at, also when none was known here.
bool TimelineNode::setPosition(float seconds) {
    const auto rate = static_cast<std::int32_t>(sampleRate.load());
    if (std::isnan(seconds) ||
        (rate != 0 && std::abs(static_cast<double>(seconds) * rate) >= static_cast<double>(nodes::exactPositionLimit))) {
        return false;
    }
    const std::uint64_t seek = seekPosted | std::bit_cast<std::uint32_t>(seconds);
    std::uint64_t posted = pendingTransport.load();
    while (!pendingTransport.compare_exchange_weak(posted, (posted & commandBits) | seek)) {
    }
    return true;
}

float TimelineNode::getPosition() const {
    return frameToSeconds(position.load(), static_cast<std::int32_t>(sampleRate.load()));
}

void TimelineNode::setBpm(float newBpm) { bpm.store(nodes::truncateToFrame(newBpm)); }

void TimelineNode::setLoopEnabled(bool enabled) { pendingLoopEnabled.store(enabled); }

void TimelineNode::setLoop(float startSeconds, float endSeconds) {
    pendingLoopSeconds.store(packFloats(startSeconds, endSeconds));
    pendingLoopQuantized.store(false);
}

bool TimelineNode::setQuantizedLoop(float quantization, float length) {
    const double beatsPerMinute = bpm.load();
    const double rate = sampleRate.load();
    // Without a tempo or a rate the bar length divides by zero; the negated tests refuse NaN too.
    if (!(beatsPerMinute > 0.0) || !(rate > 0.0) || !(quantization > 0.0f) || !(length > 0.0f)) {
        return false;
    }
    pendingQuantizedLoop.store(packFloats(quantization, length));
    pendingLoopQuantized.store(true);
    pendingLoopEnabled.store(true);
    return true;
}

void TimelineNode::placeQuantizedLoop(std::uint64_t request, std::int64_t from, std::int32_t rate) {
    const double beatsPerMinute = bpm.load(std::memory_order_relaxed);
    // The tempo may have been taken away since the request: the last loop placed stays (none, when
    // none was: the loop stays off rather than spanning nothing at 0).
    if (!(beatsPerMinute > 0.0) || rate == 0) {
        return;
    }
    const double barFrames = rate / (beatsPerMinute / 60.0) * 4.0;
    const double unit = barFrames * lowFloat(request);
    const double lengthFrames = barFrames * highFloat(request);
    const double start = (std::trunc((static_cast<double>(from) - lengthFrames) / unit) + 1.0) * unit;
    quantizedLoopStart = placeFrame(nodes::truncateToFrame(start));
    quantizedLoopEnd = placeFrame(nodes::truncateToFrame(start + lengthFrames));
    quantizedLoopPlaced = true;
}

void TimelineNode::setReverse(bool enabled) { pendingReverse.store(enabled); }

float TimelineNode::frameToSeconds(std::int64_t frames, std::int32_t rate) {
    // Before negotiation there is no rate: 0 rather than NaN or infinity.
    return rate == 0 ? 0.0f : static_cast<float>(static_cast<double>(frames) / rate);
}

std::int64_t TimelineNode::secondsToFrame(float seconds, std::int32_t rate) {
    const double frame = static_cast<double>(seconds) * rate;
    // Where a float holds every frame, rounded to one: 1.9 s (1.89999998 as a float) is
    // frame 91200 at 48000 Hz. Past that a float would skip frames: the exact product counts.
    constexpr double everyFrame = 16777216.0;  // 2^24
    if (std::abs(frame) < everyFrame) {
        return nodes::truncateToFrame(static_cast<float>(frame));
    }
    return nodes::truncateToFrame(frame);
}

Result<void> TimelineNode::setValue(const std::string& key, const TSAny& value) {
    if (key == "bpm") {
        const Result<int> number = finiteNumberFor<int>(key, value);
        if (number.isError()) {
            return number.error();
        }
        bpm.store(number.value());
        return Result<void>();
    }
    return AudioSourceNode::setValue(key, value);
}

Result<TSAny> TimelineNode::getValue(const std::string& key) {
    if (key == "position") {
        return makeSuccessResult<TSAny>(TSAny(getPosition()));
    }
    return AudioSourceNode::getValue(key);
}

Result<TSAny> TimelineNode::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName == "start") {
        start();
    } else if (actionName == "pause") {
        pause();
    } else if (actionName == "stop") {
        stop();
    } else if (actionName == "setPosition") {
        const Result<float> position = finiteNumberParameter<float>(params, "position", actionName);
        if (position.isError()) {
            return position.error();
        }
        if (!setPosition(position.value())) {
            return Error(seekRangeMessage(sampleRate.load()));
        }
    } else if (actionName == "loop") {
        const Result<bool> enabledRead = boolParameter(params, "enabled", actionName);
        if (enabledRead.isError()) {
            return enabledRead.error();
        }
        const bool enabled = enabledRead.value();
        if (enabled) {
            // Both bounds are read before either is applied, so a refused one changes nothing.
            const bool quantized = params.hasKey("quantization");
            const Result<float> first = finiteNumberParameter<float>(params, quantized ? "quantization" : "start", actionName);
            if (first.isError()) {
                return first.error();
            }
            const Result<float> second = finiteNumberParameter<float>(params, quantized ? "length" : "end", actionName);
            if (second.isError()) {
                return second.error();
            }
            if (quantized) {
                if (!setQuantizedLoop(first.value(), second.value())) {
                    return Error("Could not set quantized loop: it needs bpm and a sample rate, and a "
                                 "quantization and a length above 0.");
                }
            } else {
                setLoop(first.value(), second.value());
            }
        }
        setLoopEnabled(enabled);
    } else if (actionName == "reverse") {
        const Result<bool> enabled = boolParameter(params, "enabled", actionName);
        if (enabled.isError()) {
            return enabled.error();
        }
        setReverse(enabled.value());
    } else {
        return AudioSourceNode::callAction(actionName, params);
    }
    return makeSuccessResult<TSAny>(answerTrue());
}

bool TimelineNode::setBusFormats(AudioBusFormatList& busFormats) {
    for (unsigned int bus = 0; bus < busFormats.getNumberOfBuses(); ++bus) {
        const AudioBusFormat& format = busFormats.getBusFormat(bus);
        if (format.isSet() && format.numberOfChannels != positionChannels) {
            return false;
        }
    }
    if (!busFormats.isPartlySet() || !AudioBusFormatList::matchBusFormats(busFormats)) {
        return false;
    }
    const AudioBusFormat& format = busFormats.getBusFormat(0);
    sampleRate.store(format.sampleRate);
    negotiatedFrames = format.numberOfFrames;
    return true;
}

bool TimelineNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    negotiatedFrames = numberOfFrames;
    return true;
}

bool TimelineNode::produce(AudioBusList& buses) {
    const auto rate = static_cast<std::int32_t>(sampleRate.load());
    // Without a rate a seek cannot be placed: it stays posted, in seconds, for a block that has one.
    const std::uint64_t taken = rate != 0 ? pendingTransport.exchange(0) : pendingTransport.fetch_and(~commandBits);
    const auto command = static_cast<std::int32_t>((taken & commandBits) >> commandShift);
    const bool seeks = rate != 0 && (taken & seekPosted) != 0;
    appliedCommand.store(command == None && seeks ? Seek : command, std::memory_order_relaxed);
    std::int64_t current = position.load(std::memory_order_relaxed);
    // Placed from where this block starts, before its seek: the position the request saw.
    // Looked at before it is taken: most blocks have none, and a load costs less than an exchange.
    if (pendingQuantizedLoop.load(std::memory_order_relaxed) != 0) {
        placeQuantizedLoop(pendingQuantizedLoop.exchange(0), current, rate);
    }
    bool loopEnabled = pendingLoopEnabled.load();
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;
    if (pendingLoopQuantized.load()) {
        loopStart = quantizedLoopStart;
        loopEnd = quantizedLoopEnd;
        loopEnabled = loopEnabled && quantizedLoopPlaced;
    } else {
        // Bounds in seconds mean nothing without a rate: no loop until there is one.
        const std::uint64_t seconds = pendingLoopSeconds.load();
        loopStart = placeFrame(secondsToFrame(lowFloat(seconds), rate));
        loopEnd = placeFrame(secondsToFrame(highFloat(seconds), rate));
        loopEnabled = loopEnabled && rate != 0;
    }
    const bool reverse = pendingReverse.load();
    activeLoopEnabled.store(loopEnabled, std::memory_order_relaxed);
    activeLoopStart.store(loopStart, std::memory_order_relaxed);
    activeLoopEnd.store(loopEnd, std::memory_order_relaxed);
    activeReverse.store(reverse, std::memory_order_relaxed);

    if (seeks) {
        // Beyond the exact range only when posted before the rate was known: placed at its end.
        current = placeFrame(secondsToFrame(lowFloat(taken), rate));
    }
    switch (command) {
    case Start:
        playing = true;
        break;
    case Pause:
    case Stop:  // the return to 0 is the seek posted with it
        playing = false;
        break;
    default:
        break;
    }

    // The block length comes from the first output with a buffer; with none, from negotiation.
    std::int64_t frames = -1;
    const int step = reverse ? -1 : 1;
    for (unsigned int bus = 0; bus < buses.getNumberOfBuses(); ++bus) {
        AudioBuffer<float>* buffer = buses.getBus(bus).getBuffer();
        if (buffer == nullptr) {
            continue;
        }
        if (playing) {
            writePositions(*buffer, current, step);
        } else {
            buffer->clear();
        }
        if (frames < 0) {
            frames = buffer->getNumberOfFrames();
        }
    }
    if (frames < 0) {
        frames = negotiatedFrames;
    }
    if (playing) {
        current += frames * step;
    }
    // Tested once per block: the jump takes effect from the next block.
    if (loopEnabled && current >= loopEnd) {
        current = loopStart;
    }
    position.store(current);
    return true;
}

} // namespace tessaron
