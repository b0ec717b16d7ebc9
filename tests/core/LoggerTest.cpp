/*
 * Tests the process-wide Logger, its LogStream helpers, the per-instance InstanceLogger and the
 * console destination. Most tests create a CapturingLogDestination with a level; the level cases
 * show that this governs what the global Logger passes, and its recorded entries are then read
 * back. The Logger's level and destination are shared state, so the console test, which sets them
 * directly, restores Info and no destination at its end. Levels are ordered from None (0) through
 * error, warning, info and debug to trace.
 */
#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/Logger.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// Emits one single-letter message at each level, most severe first, so the captured list shows
// which levels passed.
void logAtEveryLevel() {
    Logger::error("e");
    Logger::warning("w");
    Logger::info("i");
    Logger::debug("d");
    Logger::trace("t");
}

// Holds only if no earlier code left a level or destination set, which is why the console test
// resets both.
TEST(Logger, StartsAtInfoWithNoDestination) {
    EXPECT_EQ(Logger::getLogLevel(), LogLevel::Info);
    EXPECT_EQ(Logger::getLogDestination(), nullptr);
}

TEST(Logger, PassesMessagesUpToItsLevel) {
    struct Case {
        int level;
        std::vector<std::string> expected;
    };
    // Level 0 passes nothing and each step up admits one more severity. Level 7 lies past trace
    // yet passes the same five messages as level 5.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {"e"}},
        {3, {"e", "w", "i"}},
        {5, {"e", "w", "i", "d", "t"}},
        {7, {"e", "w", "i", "d", "t"}},
    };
    for (const Case& c : cases) {
        CapturingLogDestination capture(static_cast<LogLevel>(c.level));
        logAtEveryLevel();
        EXPECT_EQ(capture.messages(), c.expected) << "level " << c.level;
    }
}

TEST(Logger, DropsEverythingWithoutDestination) {
    Logger::setLogLevel(LogLevel::Trace);
    logAtEveryLevel();  // must not crash; nothing is buffered for a later destination
    // A destination installed afterward receives none of the messages sent before it.
    CapturingLogDestination capture;
    EXPECT_TRUE(capture.messages().empty());
}

TEST(Logger, PassesLevelAndMessageUnchanged) {
    CapturingLogDestination capture(LogLevel::Info);
    // The text arrives verbatim: the global Logger adds no tag, unlike InstanceLogger below.
    Logger::warning("[TessaronObject] URI requested but objectID is not set.");
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].first, LogLevel::Warning);
    EXPECT_EQ(capture.entries()[0].second, "[TessaronObject] URI requested but objectID is not set.");
}

TEST(LogLevelNames, ConvertBothWays) {
    EXPECT_EQ(logLevelToString(LogLevel::None), "none");
    // 6 has no name of its own and converts to "none".
    EXPECT_EQ(logLevelToString(static_cast<LogLevel>(6)), "none");
    EXPECT_EQ(logLevelToString(LogLevel::Warning), "warning");
    EXPECT_EQ(logLevelFromString("trace"), LogLevel::Trace);
    EXPECT_EQ(logLevelFromString("none"), LogLevel::None);
    // Parsing is case-sensitive and refuses empty text, returning nullopt rather than falling back
    // to a level.
    EXPECT_FALSE(logLevelFromString("Info").has_value());
    EXPECT_FALSE(logLevelFromString("").has_value());
}

TEST(LogStream, SendsAccumulatedTextAtItsLevelWhenItEnds) {
    CapturingLogDestination capture(LogLevel::Debug);
    // Values of mixed types accumulate into one entry, which is recorded by the end of the
    // statement.
    Logger::debugStream << "[Graph] nodes: " << 3 << ", rate " << 48000;
    // Trace lies above the capture's Debug level, so this text is dropped.
    Logger::traceStream << "filtered";
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].first, LogLevel::Debug);
    EXPECT_EQ(capture.entries()[0].second, "[Graph] nodes: 3, rate 48000");
}

// A stream with no text, or one at level zero even with text, sends nothing when it ends.
TEST(LogStream, SendsNothingWhenEmptyOrLevelZero) {
    CapturingLogDestination capture(LogLevel::Trace);
    { LogStream empty(LogLevel::Info); }
    { LogStream none(LogLevel::None); none << "text"; }
    EXPECT_TRUE(capture.entries().empty());
}

TEST(LogStream, MovedStreamSendsOnce) {
    CapturingLogDestination capture(LogLevel::Trace);
    {
        LogStream first(LogLevel::Info);
        first << "once";
        // The move hands the text over, so only one of the two destructors sends it.
        LogStream second(std::move(first));
    }
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"once"});
}

TEST(InstanceLogger, TagsItsMessagesAndFiltersByItsOwnLevel) {
    CapturingLogDestination capture;  // also the global destination: must stay untouched by it
    // With the global destination cleared, the instance can only reach a destination through its
    // own.
    Logger::setLogDestination(nullptr);
    InstanceLogger logger;
    // The instance has no destination yet, so this message is lost rather than held.
    logger.info("dropped without destination");
    logger.setDestination(&capture);
    EXPECT_EQ(logger.getLevel(), LogLevel::Info);
    logger.info("hello");
    logger.debug("filtered");
    logger.warningStream << "count " << 2;
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, LogLevel::Info);
    // The instance adds a space and the bracketed level name before each message.
    EXPECT_EQ(entries[0].second, " [info] hello");
    EXPECT_EQ(entries[1].second, " [warning] count 2");
}

TEST(InstanceLogger, NetworkLoggerHasNoDestination) {
    // A shared instance that starts with no destination and at the Info level.
    EXPECT_EQ(networkLogger.getDestination(), nullptr);
    EXPECT_EQ(networkLogger.getLevel(), LogLevel::Info);
}

TEST(ConsoleLogDestination, WritesTagAndMessageAsOneLine) {
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    Logger::setLogLevel(LogLevel::Trace);
    testing::internal::CaptureStdout();
    logAtEveryLevel();
    // Callable by a host's destination that forwards to the console.
    ConsoleLogDestination::getInstance().log(static_cast<LogLevel>(9), "x");
    const std::string output = testing::internal::GetCapturedStdout();
    // Restores the defaults that the first test checks, before the comparison runs.
    Logger::setLogDestination(nullptr);
    Logger::setLogLevel(LogLevel::Info);
    EXPECT_EQ(output, "[error] e\n[warning] w\n[info] i\n[debug] d\n[trace] t\n");
}

}  // namespace
}  // namespace tessaron
