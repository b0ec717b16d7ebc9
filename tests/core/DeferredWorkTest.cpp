#include "tessaron/core/DeferredWork.h"

#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

class Emitter : public EventEmitter {
public:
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
        EXPECT_EQ(log.size(), 1u);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"outside", "first", "second", "handed on"}));
    EXPECT_FALSE(DeferredWork::isInsideScope());
}

TEST(DeferredWork, AnEmissionIsAScopeSoAListenerMayHandOnTheDestructionOfItsEmitter) {
    auto* emitter = new Emitter;
    bool deletedInside = true;
    bool deleted = false;
    emitter->addEventListener("gone", [&](const std::string&, const TSAny&) {
        DeferredWork::runLater([&, emitter] {
            delete emitter;
            deleted = true;
        });
        deletedInside = deleted;
    });
    emitter->emit("gone");  // freed only once the emission has let go of it
    EXPECT_FALSE(deletedInside);
    EXPECT_TRUE(deleted);
}

} // namespace
} // namespace tessaron
