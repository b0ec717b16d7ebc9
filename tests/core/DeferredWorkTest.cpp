/*
 * Checks DeferredWork. runLater runs work at once when no Scope is open. Inside nested Scopes it
 * holds the work until the outermost one closes, then runs it in order on that thread, including
 * work queued by queued work. An event emission counts as a Scope, so a listener can defer
 * deleting its own emitter. A BlockScope with no enclosing Scope hands its work to another thread
 * after it closes, and a started hand-off thread takes that work without allocating on the closing
 * thread.
 */
#include "tessaron/core/DeferredWork.h"

#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

class Emitter : public EventEmitter {
public:
    // Makes the protected emitEvent callable by name with an empty payload.
    void emit(const std::string& name) { emitEvent(name, TSAny()); }
};

TEST(DeferredWork, RunsAtOnceOutsideScopesAndAtTheOutermostCloseInside) {
    std::vector<std::string> log;
    DeferredWork::runLater([&] { log.push_back("outside"); });
    EXPECT_EQ(log, std::vector<std::string>{"outside"});
    EXPECT_FALSE(DeferredWork::isInsideScope());

    {
        const DeferredWork::Scope outer;
        {
            const DeferredWork::Scope inner;
            DeferredWork::runLater([&] {
                log.push_back("first");
                // Work handed in by work runs in the same closing, after what came before it.
                DeferredWork::runLater([&] { log.push_back("handed on"); });
            });
        }
        DeferredWork::runLater([&] { log.push_back("second"); });
        EXPECT_TRUE(DeferredWork::isInsideScope());
        // Only "outside" is logged so far: the inner Scope's closing and the later runLater both
        // wait for the outer Scope.
        EXPECT_EQ(log.size(), 1u);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"outside", "first", "second", "handed on"}));
    EXPECT_FALSE(DeferredWork::isInsideScope());
}

TEST(DeferredWork, AnEmissionIsAScopeSoAListenerMayHandOnTheDestructionOfItsEmitter) {
    auto* emitter = new Emitter;
    // Starts true so the check fails unless the listener really copies deleted, which is still
    // false while the emission runs.
    bool deletedInside = true;
    bool deleted = false;
    emitter->addEventListener("gone", [&](const std::string&, const TSAny&) {
        DeferredWork::runLater([&, emitter] {
            delete emitter;
            deleted = true;
        });
        // Read right after runLater, while the emission is still open, so this stays false if the
        // delete was held back.
        deletedInside = deleted;
    });
    emitter->emit("gone");  // freed only once the emission has let go of it
    EXPECT_FALSE(deletedInside);
    EXPECT_TRUE(deleted);
}

TEST(DeferredWork, TheOutermostBlockScopeHandsItsWorkToAnotherThreadAfterTheBlock) {
    // Inside a Scope, a block's work waits for that Scope and runs on this thread.
    std::vector<std::string> log;
    {
        const DeferredWork::Scope call;
        {
            const DeferredWork::BlockScope block;
            DeferredWork::runLater([&] { log.push_back("after the call"); });
        }
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, std::vector<std::string>{"after the call"});

    std::promise<std::thread::id> ranOn;
    std::future<std::thread::id> ran = ranOn.get_future();
    {
        const DeferredWork::BlockScope block;
        DeferredWork::runLater([&] { ranOn.set_value(std::this_thread::get_id()); });
        // Fifty milliseconds with no value shows the work did not run while the block was still
        // open.
        EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "ran inside the block";
    }
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

TEST(DeferredWork, AHandOffToAStartedThreadAllocatesNothingOnTheBlocksThread) {
    DeferredWork::startHandOffThread();
    std::atomic<int> ran{0};
    // Twice the room kept for waiting tasks, in two hand-offs: the second reuses the first's.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("hand-off " + std::to_string(round));
        // The optional lets the BlockScope close at a chosen point, after the allocation counter
        // exists, so only the closing is measured.
        std::optional<DeferredWork::BlockScope> block;
        block.emplace();
        for (int task = 0; task < 16; ++task) {
            DeferredWork::runLater([&ran] { ran.fetch_add(1); });
        }
        const test::AllocationCounter counter;
        // Closing the block hands the 16 tasks over; no allocation on this thread may happen
        // during the hand-off.
        block.reset();
        EXPECT_EQ(counter.threadCount(), 0u);
        // Polls for up to about ten seconds. The count is cumulative, so round one waits for 16
        // tasks and round two for 32.
        for (int wait = 0; wait < 10000 && ran.load() < 16 * round; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(ran.load(), 16 * round);
    }
}

} // namespace
} // namespace tessaron
