/*
 * Checks the first contact a fresh process has with the Tessaron facade. A read of the root
 * "tessaron" creates it as the only object in the store. The first global listeners get IDs 1 and
 * 2. createEngine is refused until initialize, and initialize succeeds once, answering the root
 * ID.
 */
#include "tessaron/sdk/Tessaron.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"

#include "support/CapturingLogDestination.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

// The cases run in order in one fresh process: nothing has asked for the root before the first.

TEST(TessaronFirstCall, ReadingTheRootAsTheFirstCallCreatesIt) {
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    // The store must still be empty so that the read below is what creates the root; an earlier
    // call would make the count of one meaningless.
    ASSERT_TRUE(store.getAllObjects().empty());

    const Result<TSAny> version = Tessaron::getValue("tessaron", "versionName");
    ASSERT_TRUE(version.isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(version.value()), "1.0.0");
    ASSERT_EQ(store.getAllObjects().size(), 1u);
    EXPECT_EQ(store.getAllObjects()[0]->getURI(), "tessaron");
}

TEST(TessaronFirstCall, TheFirstGlobalListenersOfTheProcessAreOneAndTwo) {
    const auto ignore = [](const Event&) {};
    // Listener IDs count up from 1 in the process; removing both afterwards leaves no global
    // listener behind for the next case.
    EXPECT_EQ(Tessaron::addEventListener("*", "*", ignore).value(), 1u);
    EXPECT_EQ(Tessaron::addEventListener("*", "*", ignore).value(), 2u);
    EXPECT_TRUE(Tessaron::removeEventListener("*", 1).isSuccess());
    EXPECT_TRUE(Tessaron::removeEventListener("*", 2).isSuccess());
}

TEST(TessaronFirstCall, InitializeAnswersTheRootIDOnceThenTheRootsRefusal) {
    test::CapturingLogDestination capture(LogLevel::Info);
    test::TemporaryDirectory directory;
    // Before initialize, engine creation is refused with this exact message.
    EXPECT_EQ(Tessaron::createEngine({{"type", TSAny("Manual")}}).error().message,
              "TessaronSDK has not been initialized yet.");

    const Result<std::string> first = Tessaron::initialize({{"tempDirPath", TSAny(directory.file("sdk"))}});
    ASSERT_TRUE(first.isSuccess()) << first.error().message;
    EXPECT_EQ(first.value(), "tessaron");
    // A second initialize is refused even with empty options, so the first temp directory stays in
    // use.
    EXPECT_EQ(Tessaron::initialize({}).error().message, "TessaronSDK has already been initialized.");
    EXPECT_TRUE(capture.contains("[TessaronSDK] Initialized Tessaron SDK"));
}

} // namespace
} // namespace tessaron
