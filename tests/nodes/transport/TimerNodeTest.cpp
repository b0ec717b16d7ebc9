/*
 * Tests a timer node that counts time from the frames on the buses it consumes and emits "tick"
 * events by interval, start delay and fireOnStart. TimerRun negotiates a one-channel format, then
 * calls consume once per block; its listener records the 1-based number of each block that ticked,
 * so each case compares a list of block numbers. Further tests cover a listener that has the node
 * destroyed, a bus with no audio, renegotiation mid-count, tick data, and property storage and
 * metadata.
 */
#include "tessaron/nodes/transport/TimerNode.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const timerNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Feeds a negotiated timer blocks of one format and notes the (1-based) blocks that ticked.
class TimerRun {
public:
    TimerRun(const TSAnyMap& configuration, unsigned int sampleRate, unsigned int frames)
        : node(configuration), block(1, frames, sampleRate), bus(&block.buffer), format(sampleRate, 1, frames) {
        // The listener captures this, so ticks and lastData land in this run; blocksRun already
        // holds the current block when consume emits.
        node.addEventListener("tick", [this](const std::string&, const TSAny& data) {
            ticks.push_back(blocksRun);
            lastData = data;
        });
        negotiate();
    }

    // Called again by tests to renegotiate mid-run; the count's fate across it is what one test
    // checks.
    void negotiate() { EXPECT_TRUE(node.setBusFormat(format)); }

    void run(unsigned int blocks) {
        for (unsigned int i = 0; i < blocks; ++i) {
            // Incremented before consume so a tick emitted inside it records this block's 1-based
            // number.
            ++blocksRun;
            EXPECT_TRUE(node.consume(bus));
        }
    }

    TimerNode node;
    test::PlanarBlock block;
    AudioBus bus;
    AudioBusFormat format;
    unsigned int blocksRun = 0;
    std::vector<unsigned int> ticks;
    TSAny lastData;
};

TEST(TimerNode, AListenerMayHaveTheTimerDestroyedOnceItsTickEnds) {
    auto owner = std::make_unique<TimerNode>(TSAnyMap{{"interval", TSAny(10)}});
    AudioBusFormat format(48000, 1, 480);
    ASSERT_TRUE(owner->setBusFormat(format));
    owner->addEventListener("tick", [&owner](const std::string&, const TSAny&) {
        // The reset is deferred with runAfterEmissions, so the node is destroyed only once the
        // tick emission has ended.
        EventEmitter::runAfterEmissions([&owner] { owner.reset(); });
    });
    test::PlanarBlock block(1, 480, 48000);
    AudioBus bus(&block.buffer);
    bus.setFormat(format);
    // The first block of 10 ms ticks: the tick's end destroys the node before consume returns.
    EXPECT_TRUE(owner->consume(bus));
    // Null here shows the deferred reset ran before consume returned.
    EXPECT_EQ(owner, nullptr);
}

// The blocks 1 to `blocks`, each with a tick.
std::vector<unsigned int> everyBlock(unsigned int blocks) {
    std::vector<unsigned int> ticks(blocks);
    std::iota(ticks.begin(), ticks.end(), 1u);
    return ticks;
}

TEST(TimerNode, TicksByTheAudioClock) {
    struct Case {
        const char* name;
        TSAnyMap configuration;
        unsigned int sampleRate;
        unsigned int frames;
        unsigned int blocks;
        std::vector<unsigned int> ticks;
    };
    // At 48000 Hz with 480 frames a block lasts 10 ms, so 100 blocks make a second: a 1000 ms
    // interval ticks at blocks 100 and 200, and a 500 ms start delay moves the first tick by 50
    // blocks, to 150. With 20 ms of delay and interval 0, blocks 1 and 2 cover the delay and the
    // ticks come at 2, 3, 4. At 96000 Hz, 48000 frames are half a second, so a minute ends at
    // block 120.
    const std::vector<Case> cases = {
        {"every second", {{"interval", TSAny(1000)}}, 48000, 480, 201, {100, 200}},
        {"a start delay delays the first tick only",
         {{"interval", TSAny(1000)}, {"startDelay", TSAny(500)}}, 48000, 480, 251, {150, 250}},
        {"fireOnStart ticks in the first block", {{"fireOnStart", TSAny(true)}}, 48000, 480, 101, {1, 100}},
        {"fireOnStart waits for the start delay",
         {{"fireOnStart", TSAny(true)}, {"startDelay", TSAny(500)}}, 48000, 480, 151, {50, 150}},
        {"an interval shorter than a block ticks once per block", {{"interval", TSAny(10)}}, 48000, 1024, 4,
         {1, 2, 3, 4}},
        {"1 ms with blocks of 10 ms: 100 ticks a second", {{"interval", TSAny(1)}}, 48000, 480, 100, everyBlock(100)},
        {"interval 0 ticks every block once the delay passed",
         {{"interval", TSAny(0)}, {"startDelay", TSAny(20)}}, 48000, 480, 4, {2, 3, 4}},
        // 96000 x 60000 passes 2^32: in 32 bits the first tick would wait 30521 blocks.
        {"a minute at 96 kHz", {{"interval", TSAny(60000)}}, 96000, 48000, 121, {120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerRun run(c.configuration, c.sampleRate, c.frames);
        run.run(c.blocks);
        EXPECT_EQ(run.ticks, c.ticks);
    }
}

TEST(TimerNode, ABusWithoutAudioCarriesNoTime) {
    TimerRun run({{"interval", TSAny(0)}}, 48000, 480);
    // Default-constructed, so it carries no buffer: consume still succeeds, and with interval 0 no
    // tick shows that no frames were counted.
    AudioBus unconnected;
    EXPECT_TRUE(run.node.consume(unconnected));
    EXPECT_TRUE(run.ticks.empty());
}

TEST(TimerNode, TheCountSurvivesANewNegotiationUnlessFireOnStartPreloadsIt) {
    TimerRun carried({}, 48000, 480);
    // 60 blocks, a renegotiation, then 40 more still tick at block 100: the frames counted before
    // the negotiation are kept.
    carried.run(60);
    carried.negotiate();
    carried.run(40);
    EXPECT_EQ(carried.ticks, std::vector<unsigned int>{100});

    TimerRun preloaded({{"fireOnStart", TSAny(true)}}, 48000, 480);
    preloaded.run(60);
    preloaded.negotiate();
    // With fireOnStart, renegotiating fills the count, so block 61, the first after it, ticks at
    // once.
    preloaded.run(1);
    EXPECT_EQ(preloaded.ticks, (std::vector<unsigned int>{1, 61}));
}

TEST(TimerNode, EveryTickCarriesTheConfiguredDataUnchanged) {
    const TSAnyMap data{{"cue", TSAny("intro")}, {"bar", TSAny(3)}};
    TimerRun configured({{"eventData", TSAny(data)}, {"interval", TSAny(10)}}, 48000, 480);
    configured.run(2);
    ASSERT_EQ(configured.ticks.size(), 2u);
    EXPECT_EQ(TSAnyMap::mapToJson(test::mapOf(configured.lastData)), TSAnyMap::mapToJson(data));
    EXPECT_EQ(TSAnyMap::mapToJson(test::mapOf(configured.node.getValue("eventData").value())),
              TSAnyMap::mapToJson(data));

    TimerRun plain({{"interval", TSAny(10)}}, 48000, 480);
    plain.run(1);
    // Without eventData each tick carries a TSAny of type None.
    EXPECT_EQ(plain.lastData.type(), TSAnyType::None);
}

TEST(TimerNode, PropertiesStoreUncheckedValuesAndUnknownKeysAreLogged) {
    test::CapturingLogDestination log(LogLevel::Error);
    // The unknown key is logged, and the string "250" is converted to 250 on read.
    TimerNode node({{"bogus", TSAny(1)}, {"interval", TSAny("250")}});
    EXPECT_TRUE(log.contains("[TimerNode] Unknown parameter: bogus"));
    EXPECT_EQ(node.getType(), "TimerNode");
    EXPECT_EQ(TSAny::convert<unsigned int>(node.getValue("interval").value()), 250u);
    EXPECT_EQ(TSAny::convert<unsigned int>(node.getValue("startDelay").value()), 0u);
    EXPECT_FALSE(TSAny::convert<bool>(node.getValue("fireOnStart").value()));

    // Values past the metadata's max of 60000 are stored as given, not clamped.
    ASSERT_TRUE(node.setValue("interval", TSAny(70000)).isSuccess());  // beyond "max", stored as given
    EXPECT_EQ(node.getInterval(), 70000u);
    ASSERT_TRUE(node.setValue("startDelay", TSAny(5)).isSuccess());
    ASSERT_TRUE(node.setValue("fireOnStart", TSAny(true)).isSuccess());
    EXPECT_TRUE(node.getFireOnStart());
    // eventData can only be given at construction; setValue refuses it.
    EXPECT_EQ(test::errorOf(node.setValue("eventData", TSAny("x"))), "Property `eventData` is read-only.");

    const TSAnyMap properties = test::mapOf(node.callAction("getProperties", {}).value());
    const TSAnyMap interval = test::mapOf(properties.getAny("interval"));
    EXPECT_EQ(interval.get<std::string>("unit"), "ms");
    EXPECT_EQ(interval.get<int>("min"), 1);
    EXPECT_EQ(interval.get<int>("max"), 60000);
    EXPECT_EQ(test::mapOf(properties.getAny("startDelay")).get<int>("min"), 0);
    const TSAnyMap events = test::mapOf(node.callAction("getEvents", {}).value());
    EXPECT_EQ(test::mapOf(events.getAny("tick")).get<std::string>("description"),
              "Emitted at each interval, at most once per block: the surplus stays counted, so an interval shorter "
              "than a block ticks once per block (1 ms with blocks of 10 ms: 100 ticks a second).");

    // A map cannot be converted to fireOnStart's bool, so construction throws.
    EXPECT_THROW(TimerNode({{"fireOnStart", TSAny(TSAnyMap())}}), std::exception);
}

} // namespace
} // namespace tessaron
