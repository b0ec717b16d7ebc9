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

[[maybe_unused]] const auto* const audioGraphDataConnectionConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::ActionTestNode;

class AudioGraphDataConnectionConcurrencyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    void SetUp() override {
        for (const char* id : {"src", "dst"}) {
            graph.addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Action")}});
        }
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
        changed.wait(lock, [&] { return firstInside; });
    }
    std::thread b([&] {
        src->fire("tick", TSAny());
        std::lock_guard<std::mutex> lock(mutex);
        secondDone = true;
        changed.notify_all();
    });
    b.join();
    a.join();
    EXPECT_EQ(dst->calls().size(), 2u);
    dst->onCall = nullptr;
}

// "setAmount" (a required float "amount"): the first call waits, holding its arguments, until a
// second call has come and gone, then reads its own amount again.
class HoldingNode : public Node {
public:
    HoldingNode() : Node(0, 0) {
        registerAction(
            "setAmount",
            TSAnyMap{{description::key::parameters,
                      TSAny(TSAnyMap{{"amount", TSAny(TSAnyMap{{description::key::type, TSAny("float")},
                                                               {description::key::isOptional, TSAny(false)}})}})},
                     {description::key::handler, TSAny([this](const TSAnyMap& params) {
                          std::unique_lock<std::mutex> lock(mutex);
                          const bool first = !firstInside;
                          heard.push_back(params.get<float>("amount"));
                          if (first) {
                              firstInside = true;
                              changed.notify_all();
                              changed.wait(lock, [this] { return secondDone; });
                              heard.push_back(params.get<float>("amount"));
                          }
                          return makeSuccessResult<TSAny>(TSAny());
                      })}});
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false;
    bool secondDone = false;
    std::vector<float> heard;
};

TEST_F(AudioGraphDataConnectionConcurrencyTest, ScalarDeliveriesOnTwoThreadsKeepTheirOwnArguments) {
    // src.tick -> holder.setAmount; thread A delivers 1 and holds, thread B delivers 2 meanwhile
    auto* holder = new HoldingNode;
    holder->setObjectID("holder");
    ASSERT_TRUE(graph.addNode(*holder, true).isSuccess());
    ASSERT_TRUE(graph.addConnection("src", "holder", "tick", "setAmount").isSuccess());
    std::thread a([&] { src->fire("tick", TSAny(1)); });
    {
        std::unique_lock<std::mutex> lock(holder->mutex);
        holder->changed.wait(lock, [&] { return holder->firstInside; });
    }
    std::thread b([&] {
        src->fire("tick", TSAny(2));
        std::lock_guard<std::mutex> lock(holder->mutex);
        holder->secondDone = true;
        holder->changed.notify_all();
    });
    b.join();
    a.join();
    EXPECT_EQ(holder->heard, (std::vector<float>{1.0f, 2.0f, 1.0f}));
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
    for (int i = 0; i < 200; ++i) {
        const Result<std::string> id = graph.addConnection("src", "dst", "tick", "noParams");
        ASSERT_TRUE(id.isSuccess());
        ASSERT_TRUE(graph.removeConnection(id.value()).isSuccess());
    }
    stop.store(true);
    emitter.join();
    const std::size_t calls = dst->calls().size();
    src->fire("tick", TSAny());
    EXPECT_EQ(dst->calls().size(), calls);  // nothing delivered once the last one is removed
}

} // namespace
} // namespace tessaron
