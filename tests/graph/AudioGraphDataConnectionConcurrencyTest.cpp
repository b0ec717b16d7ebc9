/*
 * Tests data connections when more than one thread delivers at once. SetUp builds two
 * "Test.Action" nodes, "src" and "dst", and each test fires src's events from worker threads. In
 * the first two tests, the destination action blocks on a mutex and condition variable until a
 * second thread's delivery has finished. The first test counts deliveries, and the second checks
 * that each call's arguments stay its own. The third test adds and removes a connection over and
 * over while another thread keeps emitting.
 */
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// The pointer is never read; the call runs during static initialization, so the SDK is set up
// before any test runs, and GoogleTest owns the environment from then on.
[[maybe_unused]] const auto* const audioGraphDataConnectionConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::ActionTestNode;

class AudioGraphDataConnectionConcurrencyTest : public ::testing::Test {
protected:
    // Runs once per suite, before any SetUp asks the graph to create nodes of type "Test.Action".
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    void SetUp() override {
        for (const char* id : {"src", "dst"}) {
            graph.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Action")}});
        }
        // dynamic_cast gives null if the node is not an ActionTestNode; the tests dereference both
        // pointers without checking.
        src = dynamic_cast<ActionTestNode*>(graph.getNodeByID("src"));
        dst = dynamic_cast<ActionTestNode*>(graph.getNodeByID("dst"));
    }

    AudioGraph graph;
    ActionTestNode* src = nullptr;
    ActionTestNode* dst = nullptr;
};

TEST_F(AudioGraphDataConnectionConcurrencyTest, TheReEntryGuardIsPerThread) {
    // src.tick -> dst.noParams; thread A is inside the delivery while thread B delivers too
    graph.addConnection("src", "dst", "tick", "noParams");
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false;
    bool secondDone = false;
    // Only the first call blocks: it marks itself inside, wakes the main thread, and waits until
    // thread B's fire has returned. If the re-entry guard were shared between threads, B's
    // delivery would be skipped and the count below would be 1. If B's fire waited for A, neither
    // thread would finish.
    dst->onCall = [&](const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!firstInside) {
            firstInside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return secondDone; });
        }
    };
    std::thread a([&] { src->fire("tick", TSAny()); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Thread B starts only once A is inside the delivery, so the two deliveries overlap.
        changed.wait(lock, [&] { return firstInside; });
    }
    std::thread b([&] {
        src->fire("tick", TSAny());
        std::lock_guard<std::mutex> lock(mutex);
        secondDone = true;
        changed.notify_all();
    });
    // B must be joined first, because A cannot return until B sets secondDone.
    b.join();
    a.join();
    EXPECT_EQ(dst->calls().size(), 2u);
    // The callback captures locals by reference, so it is cleared before they go out of scope.
    dst->onCall = nullptr;
}

// "setAmount" (a required float "amount") and "unlisted" (answered without a description): the
// first call waits, holding its arguments, until a second call has come and gone, then reads its
// own arguments again.
class HoldingNode : public Node {
public:
    HoldingNode() : Node(0, 0) {
        registerAction(
            "setAmount",
            TSAnyMap{{description::key::parameters,
                      TSAny(TSAnyMap{{"amount", TSAny(TSAnyMap{{description::key::type, TSAny("float")},
                                                               {description::key::isOptional, TSAny(false)}})}})},
                     {description::key::handler, TSAny([this](const TSAnyMap& params) { return hold(params); })}});
    }

    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override {
        return actionName == "unlisted" ? hold(params) : Node::callAction(actionName, params);
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false;
    bool secondDone = false;
    std::vector<std::string> heard;  // the arguments of each call, as JSON

private:
    // Records the arguments on entry, and the first call records them again after it wakes. The
    // expected order is first, second, first, which shows the second delivery did not overwrite
    // the map the first call is still holding.
    Result<TSAny> hold(const TSAnyMap& params) {
        std::unique_lock<std::mutex> lock(mutex);
        const bool first = !firstInside;
        heard.push_back(TSAnyMap::mapToJson(params));
        if (first) {
            firstInside = true;
            changed.notify_all();
            changed.wait(lock, [this] { return secondDone; });
            heard.push_back(TSAnyMap::mapToJson(params));
        }
        return makeSuccessResult<TSAny>(TSAny());
    }
};

TEST_F(AudioGraphDataConnectionConcurrencyTest, DeliveriesOnTwoThreadsKeepTheirOwnArguments) {
    // src.tick<n> -> holder<n>.<action>, one pair per case; thread A delivers the first value and holds, thread B
    // delivers the second meanwhile: both would be refilled in place, but only one at a time
    struct Case {
        const char* action;
        TSAny first;
        TSAny second;
        std::vector<std::string> heard;
    };
    // For setAmount, the int 1 is converted to the float parameter as {"amount":1.0}. For
    // "unlisted", which has no description, the plain value arrives unconverted under "data".
    const Case cases[] = {
        {"setAmount", TSAny(1), TSAny(2), {R"({"amount":1.0})", R"({"amount":2.0})", R"({"amount":1.0})"}},
        {"unlisted", TSAny(1), TSAny(2), {R"({"data":1})", R"({"data":2})", R"({"data":1})"}},
        {"unlisted", TSAny("one"), TSAny("two"), {R"({"data":"one"})", R"({"data":"two"})", R"({"data":"one"})"}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard.front());
        // Each case gets its own holder and event name (holder1/tick1, holder2/tick2…), so the
        // connections from earlier cases never fire.
        auto* holder = new HoldingNode;
        const std::string holderID = "holder" + std::to_string(++number);
        const std::string event = "tick" + std::to_string(number);
        holder->setObjectID(holderID);
        ASSERT_TRUE(graph.addNode(*holder, true).isSuccess());
        ASSERT_TRUE(graph.addConnection("src", holderID, event, c.action).isSuccess());
        // The threads capture c, event and holder by reference, which is valid only because both
        // threads are joined before the iteration ends.
        std::thread a([&] { src->fire(event, c.first); });
        {
            std::unique_lock<std::mutex> lock(holder->mutex);
            holder->changed.wait(lock, [&] { return holder->firstInside; });
        }
        std::thread b([&] {
            src->fire(event, c.second);
            std::lock_guard<std::mutex> lock(holder->mutex);
            holder->secondDone = true;
            holder->changed.notify_all();
        });
        b.join();
        a.join();
        EXPECT_EQ(holder->heard, c.heard);
    }
}

TEST_F(AudioGraphDataConnectionConcurrencyTest, ConnectionsComeAndGoWhileTheSourceEmitsOnAnotherThread) {
    // src.tick -> dst.noParams, added and removed on this thread while a second thread emits
    ASSERT_TRUE(graph.start().isSuccess());
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop.load()) {
            src->fire("tick", TSAny());
        }
    });
    // Each of the 200 add/remove cycles races the emitter, so deliveries may land while the
    // connection is being added or removed.
    for (int i = 0; i < 200; ++i) {
        const Result<std::string> id = graph.addConnection("src", "dst", "tick", "noParams");
        ASSERT_TRUE(id.isSuccess());
        ASSERT_TRUE(graph.removeConnection(id.value()).isSuccess());
    }
    stop.store(true);
    emitter.join();
    // By now the emitter is joined and the last connection removed, so a further fire must leave
    // the count unchanged.
    const std::size_t calls = dst->calls().size();
    src->fire("tick", TSAny());
    EXPECT_EQ(dst->calls().size(), calls);  // nothing delivered once the last one is removed
}

} // namespace
} // namespace tessaron
