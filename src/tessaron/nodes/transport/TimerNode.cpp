/*
 * Counts the frames reaching the sink and emits "tick" once the count reaches startDelay plus
 * interval, then takes one interval off the count. The settings are atomics that consume reads
 * every block. elapsedFrames belongs to the audio thread, and setBusFormat may preload it with one
 * interval when fireOnStart is set. The constructor applies the configuration through the same
 * setters, then registers properties whose callbacks capture this and so are valid only while the
 * node lives.
 */
#include "tessaron/nodes/transport/TimerNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"

#include <functional>
#include <string>
#include <utility>

namespace tessaron {

namespace {

namespace key = description::key;

// Milliseconds of audio at a rate, in 64 bits.
std::uint64_t framesOf(std::uint32_t sampleRate, std::uint32_t milliseconds) {
    // Multiplying before dividing keeps 48000 Hz and 1000 ms at exactly 48000 frames; the division
    // truncates, so 44100 Hz and 1 ms give 44 frames.
    return std::uint64_t{sampleRate} * milliseconds / 1000;
}

TSAnyMap millisecondsProperty(const char* text, unsigned int min, std::function<TSAny()> getter,
                              std::function<void(const TSAny&)> setter) {
    // min and max only describe the property to clients; the setter behind it stores any value.
    return TSAnyMap{{key::type, TSAny(description::type::integer)},
                    {key::unit, TSAny(description::unit::milliseconds)},
                    {key::min, TSAny(min)},
                    {key::max, TSAny(60000u)},
                    {key::description, TSAny(text)},
                    {key::getter, TSAny(std::move(getter))},
                    {key::setter, TSAny(std::move(setter))}};
}

} // namespace

TimerNode::TimerNode(const TSAnyMap& configuration) {
    type = "TimerNode";
    for (const auto& [name, value] : configuration) {
        if (name == "interval") {
            setInterval(requireFiniteNumber<unsigned int>(name, value));
        } else if (name == "startDelay") {
            setStartDelay(requireFiniteNumber<unsigned int>(name, value));
        } else if (name == "fireOnStart") {
            setFireOnStart(TSAny::convert<bool>(value));
        } else if (name == "eventData") {
            // Kept as given, whatever its type. The property registered below has no setter, so
            // the value stays fixed after construction.
            eventData = value;
        } else {
            Logger::error("[TimerNode] Unknown parameter: " + logSafe(name));
        }
    }
    // Registered after the configuration loop, so the getters report the configured values from
    // the start.
    registerProperty("interval", millisecondsProperty(
                                     "Interval in milliseconds between timer events.", 1,
                                     [this] { return TSAny(getInterval()); },
                                     [this](const TSAny& value) { setInterval(TSAny::convert<unsigned int>(value)); }));
    registerProperty("startDelay",
                     millisecondsProperty(
                         "Delay in milliseconds before the first timer event is fired.", 0,
                         [this] { return TSAny(getStartDelay()); },
                         [this](const TSAny& value) { setStartDelay(TSAny::convert<unsigned int>(value)); }));
    registerProperty("fireOnStart",
                     TSAnyMap{{key::type, TSAny(description::type::boolean)},
                              {key::description,
                               TSAny("If true, the timer event will be fired immediately when the node starts.")},
                              {key::getter, TSAny([this] { return TSAny(getFireOnStart()); })},
                              {key::setter, TSAny([this](const TSAny& value) {
                                   setFireOnStart(TSAny::convert<bool>(value));
                               })}});
    // Getter only: eventData cannot be changed through properties.
    registerProperty("eventData", TSAnyMap{{key::type, TSAny(description::type::string)},
                                           {key::description, TSAny("Custom data to include with each timer event.")},
                                           {key::getter, TSAny([this] { return eventData; })}});
    registerEvent("tick", TSAnyMap{{key::name, TSAny("tick")},
                                   {key::description,
                                    TSAny("Emitted at each interval, at most once per block: the surplus stays "
                                          "counted, so an interval shorter than a block ticks once per block (1 ms "
                                          "with blocks of 10 ms: 100 ticks a second).")}});
}

TimerNode::~TimerNode() = default;

NodeTypeInfo TimerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Timer", "Timer", "Emits events at specified time intervals.",
                                  {category::utility, category::generation});
}

std::uint32_t TimerNode::getInterval() const { return interval.load(); }

void TimerNode::setInterval(std::uint32_t milliseconds) { interval.store(milliseconds); }

std::uint32_t TimerNode::getStartDelay() const { return startDelay.load(); }

void TimerNode::setStartDelay(std::uint32_t milliseconds) { startDelay.store(milliseconds); }

bool TimerNode::getFireOnStart() const { return fireOnStart.load(); }

void TimerNode::setFireOnStart(bool fire) { fireOnStart.store(fire); }

const TSAny& TimerNode::getEventData() const { return eventData; }

bool TimerNode::setBusFormat(AudioBusFormat& input) {
    if (getFireOnStart()) {
        // Replaces the count rather than adding to it: at 48000 Hz and a 1000 ms interval it
        // becomes 48000, so with no delay the first block already reaches the threshold. Without
        // fireOnStart the count carries on from where it was.
        elapsedFrames = framesOf(input.sampleRate, getInterval());
    }
    return true;
}

bool TimerNode::consume(AudioBus& input) {
    // Built once: emitting must not allocate the name (nor does building it: it is short). Never
    // destroyed, as no static of the library is (ProcessLifetime): an engine a host leaves running
    // ticks while the process exits.
    static const std::string tick = "tick";
    const AudioBusFormat format = input.getFormat();
    // A bus without a buffer or format passes no audio, so no time passes either.
    if (format.sampleRate == 0) {
        return true;
    }
    // Example: 48 kHz, interval 1000 ms, delay 500 ms, blocks of 512 frames. The threshold of
    // 72000 is first reached in block 141 at 72192. The tick leaves 24192, and the next tick comes
    // 94 blocks later at 72320.
    elapsedFrames += format.numberOfFrames;
    // Both thresholds are read every block, so a new interval or delay takes effect from the next
    // block.
    const std::uint64_t intervalFrames = framesOf(format.sampleRate, interval.load(std::memory_order_relaxed));
    const std::uint64_t delayFrames = framesOf(format.sampleRate, startDelay.load(std::memory_order_relaxed));
    if (elapsedFrames < intervalFrames + delayFrames) {
        return true;
    }
    // Subtracting one interval instead of resetting carries the overshoot (192 frames in the
    // example) into the next wait, so ticks do not drift later by the block remainder.
    elapsedFrames -= intervalFrames;
    // Last: a listener may have the node destroyed once its emission has ended.
    emitEvent(tick, eventData);
    return true;
}

} // namespace tessaron
