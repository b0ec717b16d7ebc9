/*
 * Checks that ConsoleLogDestination writes each line whole while four threads log at once and
 * another thread keeps setting the level. stdout is captured and split into lines, and every line
 * must equal one thread's exact text, with none lost and no filtered lines added.
 */
#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/Logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// Several threads log to the console while another changes the level: every line arrives whole.
TEST(ConsoleLogDestinationConcurrency, LinesFromManyThreadsStayIntact) {
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 500;
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    Logger::setLogLevel(LogLevel::Info);

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Each thread repeats one letter, 'a' plus its index, so a line that mixes two threads'
        // text fails the comparison.
        threads.emplace_back([t] {
            const std::string line = "[Test] thread " + std::to_string(t) + " " + std::string(200, 'a' + t);
            for (int i = 0; i < linesPerThread; ++i) {
                Logger::info(line);
                // Debug is below the Info level, so no filtered line may appear in the output.
                Logger::debug("filtered");
            }
        });
    }
    std::thread levelChanger([] {
        for (int i = 0; i < 1000; ++i) {
            Logger::setLogLevel(LogLevel::Info);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    levelChanger.join();
    const std::string output = testing::internal::GetCapturedStdout();
    Logger::setLogDestination(nullptr);

    std::istringstream lines(output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.rfind("[info] [Test] thread ", 0), 0u) << line;
        // The prefix is 21 characters long, so index 21 holds the thread's digit, which works
        // because there are fewer than ten threads.
        const int t = line[21] - '0';
        ASSERT_EQ(line, "[info] [Test] thread " + std::to_string(t) + " " + std::string(200, 'a' + t));
    }
    EXPECT_EQ(count, threadCount * linesPerThread);
}

}  // namespace
}  // namespace tessaron
