#include "tessaron/net/websocket/BufferBudget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

class BufferBudgetTest : public ::testing::Test {
protected:
    // Asks for room in turn; the handler records who was served, in order.
    bool ask(BufferBudget::Share& share, const std::string& name, std::uint64_t bytes,
             std::uint64_t ceiling = 100) {
        return share.growInTurn(bytes, ceiling, [this, name] { served.push_back(name); });
    }

    std::shared_ptr<BufferBudget> budget = std::make_shared<BufferBudget>(100);
    std::vector<std::string> served;
};

// Room freed by any share goes to the waiting ones in the order they asked: one that needs more is
// not passed over by a smaller one behind it, and what a newcomer asks for queues behind both.
TEST_F(BufferBudgetTest, WaitingSharesGetFreedRoomInTheOrderTheyAsked) {
    BufferBudget::Share full(budget);
    BufferBudget::Share large(budget);
    BufferBudget::Share small(budget);
    ASSERT_TRUE(full.hold(100));
    EXPECT_FALSE(ask(large, "large", 40));
    EXPECT_FALSE(ask(small, "small", 10));
    EXPECT_FALSE(large.claim());

    ASSERT_TRUE(full.hold(80));
    EXPECT_TRUE(served.empty()) << "the small share went before the large one";
    EXPECT_EQ(budget->inUse(), 80u);

    BufferBudget::Share newcomer(budget);
    EXPECT_FALSE(ask(newcomer, "newcomer", 10));
    ASSERT_TRUE(full.hold(30));
    EXPECT_EQ(served, (std::vector<std::string>{"large", "small", "newcomer"}));
    EXPECT_TRUE(large.claim());
    EXPECT_TRUE(small.claim());
    EXPECT_TRUE(newcomer.claim());
    EXPECT_EQ(large.held(), 40u);
    EXPECT_EQ(budget->inUse(), 90u);

    // Nobody waits: a growth that fits is made at once.
    EXPECT_TRUE(ask(full, "full", 10));
    EXPECT_EQ(full.held(), 40u);
}

// A wait that ends gives back what was taken for it, or lets the shares behind it through; a
// ceiling holds a wait back though the total has room; a share that goes stops waiting.
TEST_F(BufferBudgetTest, EndedWaitsGiveTheirRoomOnAndCeilingsHold) {
    BufferBudget::Share full(budget);
    BufferBudget::Share first(budget);
    BufferBudget::Share second(budget);
    ASSERT_TRUE(full.hold(100));
    EXPECT_FALSE(ask(first, "first", 30));
    EXPECT_FALSE(ask(second, "second", 30));
    ASSERT_TRUE(full.hold(70));
    ASSERT_EQ(served, std::vector<std::string>{"first"});
    first.stopWaiting();
    EXPECT_EQ(served, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(first.held(), 0u);
    EXPECT_TRUE(second.claim());
    EXPECT_EQ(budget->inUse(), 100u);

    served.clear();
    BufferBudget::Share blocked(budget);
    BufferBudget::Share behind(budget);
    EXPECT_FALSE(ask(blocked, "blocked", 60));
    EXPECT_FALSE(ask(behind, "behind", 20));
    ASSERT_TRUE(full.hold(40));
    EXPECT_TRUE(served.empty());
    blocked.stopWaiting();
    EXPECT_EQ(served, std::vector<std::string>{"behind"});
    EXPECT_TRUE(behind.claim());

    served.clear();
    {
        BufferBudget::Share gone(budget);
        EXPECT_FALSE(ask(gone, "gone", 50));
    }
    // Within half the total: not while 60 of it are in use, though 40 are free.
    BufferBudget::Share capped(budget);
    EXPECT_FALSE(ask(capped, "capped", 20, 50));
    ASSERT_TRUE(second.hold(0));
    EXPECT_EQ(budget->inUse(), 60u);
    EXPECT_TRUE(served.empty());
    ASSERT_TRUE(full.hold(10));
    EXPECT_EQ(served, std::vector<std::string>{"capped"});
    EXPECT_TRUE(capped.claim());
    EXPECT_EQ(budget->inUse(), 50u);
}

// Asks within a lower ceiling (room for pieces that wait for a busy handler) hold back nobody who
// may fill the whole total, and pass nobody: neither a wait of the whole total nor a growth that
// does not wait (hold) goes before a wait of its own ceiling.
TEST_F(BufferBudgetTest, OnlyAHigherCeilingPassesAWait) {
    BufferBudget::Share full(budget);
    BufferBudget::Share capped(budget);
    BufferBudget::Share message(budget);
    BufferBudget::Share waiting(budget);
    BufferBudget::Share trying(budget);
    ASSERT_TRUE(full.hold(60));
    EXPECT_FALSE(ask(capped, "capped", 10, 50));
    EXPECT_TRUE(ask(message, "message", 30));
    EXPECT_FALSE(ask(waiting, "waiting", 20));
    EXPECT_FALSE(trying.hold(5)) << "a growth passed a share waiting for room";
    EXPECT_EQ(budget->inUse(), 90u);

    ASSERT_TRUE(full.hold(10));
    EXPECT_EQ(served, (std::vector<std::string>{"capped", "waiting"}));
    EXPECT_TRUE(capped.claim());
    EXPECT_TRUE(waiting.claim());
    EXPECT_EQ(budget->inUse(), 70u);

    // A capped ask that would fit still waits behind one of the whole total.
    served.clear();
    ASSERT_TRUE(message.hold(0));
    EXPECT_FALSE(ask(message, "large", 80));
    EXPECT_FALSE(ask(trying, "small", 5, 50));
    ASSERT_TRUE(waiting.hold(0));
    EXPECT_EQ(served, std::vector<std::string>{"large"});
    ASSERT_TRUE(full.hold(0));
    EXPECT_EQ(served, (std::vector<std::string>{"large"}));
    EXPECT_TRUE(message.claim());
    EXPECT_EQ(budget->inUse(), 90u);
}

} // namespace
} // namespace tessaron::websocket
