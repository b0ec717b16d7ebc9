/*
 * Tests EventHandoffQueue, through which emitting threads push events and a taking thread pops
 * them. wait and wake let the taker block and be woken. Counters report events dropped, data left
 * out and events queued. The concurrent test checks order and completeness under load, and two
 * single-threaded tests cover a closed queue and oversized input.
 */
#include "tessaron/core/EventHandoffQueue.h"

#include "tessaron/core/TSAny.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// Several emitting threads push at once while one thread takes: every event pushed arrives once
// and whole, each thread's events in its order, and every one not pushed was counted as dropped.
TEST(EventHandoffQueueConcurrencyTest, EveryEventArrivesOnceInItsThreadsOrderOrIsCounted) {
    constexpr int producers = 4;
    constexpr int perProducer = 3000;
    EventHandoffQueue queue;
    std::atomic<int> accepted{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            const std::string uri = "engine.node" + std::to_string(p);
            const std::string name = "tick";
            for (int i = 0; i < perProducer; ++i) {
                // The taker later expects the numeric id to come back as its decimal text and the
                // timestamp to equal i, so each popped event is tied to the index stored in its
                // data map.
                if (queue.push(static_cast<unsigned int>(i), i, uri, name, TSAny(TSAnyMap{{"i", TSAny(i)}}))) {
                    accepted.fetch_add(1);
                }
            }
            finished.fetch_add(1);
            // Without a wake after the last push, a taker blocked in wait might not notice that
            // this producer has finished.
            queue.wake();
        });
    }
    std::vector<int> next(producers, 0);
    int taken = 0;
    std::uint64_t dropped = 0;
    Event event;
    for (;;) {
        // finished is read before the drain: once it shows every producer done, all their pushes
        // have already happened, so the drain that follows empties the queue before the break.
        const bool allFinished = finished.load() == producers;
        while (queue.pop(event)) {
            ++taken;
            // The URI ends in the producer's index, which is a single digit since producers is 4.
            const int producer = event.objectURI.back() - '0';
            ASSERT_GE(producer, 0);
            ASSERT_LT(producer, producers);
            const int index = TSAny::convert<int>(TSAny::convert<TSAnyMap>(event.data).getAny("i"));
            // GE rather than EQ: dropped events leave gaps, but a producer's indices must never go
            // backwards or repeat.
            ASSERT_GE(index, next[producer]) << event.objectURI;
            ASSERT_EQ(event.id, std::to_string(index));
            ASSERT_EQ(event.timestamp, index);
            ASSERT_EQ(event.eventName, "tick");
            next[producer] = index + 1;
        }
        dropped += queue.takeDroppedCount();
        if (allFinished) {
            break;
        }
        queue.wait();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(taken, accepted.load());
    // taken plus dropped must account for all 4 × 3000 = 12000 pushes attempted, and the final
    // queuedCount is expected to equal what was taken.
    EXPECT_EQ(static_cast<int>(dropped) + taken, producers * perProducer);
    EXPECT_EQ(queue.queuedCount(), static_cast<std::uint64_t>(taken));
    EXPECT_EQ(queue.takeDataLeftOutCount(), 0u);
}

TEST(EventHandoffQueueConcurrencyTest, AClosedQueueTakesNothingAndCountsNothing) {
    EventHandoffQueue queue;
    queue.close();
    // A push to a closed queue returns false, and the takeDroppedCount check below shows that it
    // is not counted as dropped.
    EXPECT_FALSE(queue.push(1, 0, "a", "tick", TSAny()));
    Event event;
    EXPECT_FALSE(queue.pop(event));
    EXPECT_EQ(queue.takeDroppedCount(), 0u);
}

// Texts that cannot fit in a slot drop the event; data that cannot fit is left out.
TEST(EventHandoffQueueConcurrencyTest, OversizedTextsDropTheEventAndOversizedDataIsLeftOut) {
    EventHandoffQueue queue;
    // A URI of slotBytes characters cannot fit, so the whole event is refused and counted once as
    // dropped.
    EXPECT_FALSE(queue.push(1, 0, std::string(EventHandoffQueue::slotBytes, 'u'), "tick", TSAny()));
    EXPECT_EQ(queue.takeDroppedCount(), 1u);
    // Data of the same size only loses its data: the push succeeds and the event below arrives
    // with None data.
    EXPECT_TRUE(queue.push(2, 0, "node", "tick", TSAny(std::string(EventHandoffQueue::slotBytes, 'd'))));
    EXPECT_EQ(queue.takeDataLeftOutCount(), 1u);
    Event event;
    ASSERT_TRUE(queue.pop(event));
    EXPECT_EQ(event.objectURI, "node");
    EXPECT_EQ(event.data.type(), TSAnyType::None);
}

} // namespace
} // namespace tessaron
