/*
 * Races FileSystem::writeFile against a thread that watches the target directory with inotify.
 * Each newly created file whose name starts with the pending prefix is deleted and replaced by a
 * symlink to a file in another directory. After 1000 writes, at least one swap must have happened
 * and the outside file must still hold its original text. The race relies on inotify, poll and
 * symlink.
 */
#include "tessaron/core/FileSystem.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tessaron {
namespace {

// writeFile goes through a temporary pending file in the same directory, which is the file the
// swapper targets.
bool writeText(const std::string& path, const std::string& text) {
    return FileSystem::writeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string fileContent(const std::string& path) {
    const std::vector<std::uint8_t> bytes = FileSystem::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Another process that may write the directory: each temporary file, as soon as it appears, is
// replaced by a link to a file outside. The write must go to the file it created, never through
// the link.
TEST(PendingFileConcurrency, ALinkSwappedInForTheTemporaryFileIsNeverWrittenThrough) {
    test::TemporaryDirectory directory;
    test::TemporaryDirectory outside;
    const std::string victim = outside.file("victim");
    ASSERT_TRUE(writeText(victim, "untouched"));

    // Non-blocking, so read never stalls; poll's 10 ms timeout lets the loop see done.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, directory.path().c_str(), IN_CREATE), 0);
    std::atomic<bool> done{false};
    // Written only by the swapper and read only after join, so it is a plain int.
    int swapped = 0;
    std::thread swapper([&] {
        const std::string prefix = ".tessaron-pending-";
        std::set<std::string> seen;  // the links it makes raise events of their own
        // Aligned so that the casts to inotify_event below are valid.
        alignas(inotify_event) char events[4096];
        while (!done.load()) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0) {
                continue;
            }
            const ssize_t got = ::read(watch, events, sizeof(events));
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // Each record is the fixed header plus len bytes of name, so this steps to the
                // next record.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // A len of 0 means the event has no name; the empty string then fails the prefix
                // check.
                const std::string name = event->len > 0 ? event->name : "";
                // Skips names without the prefix and names already handled, including the create
                // event of its own link.
                if (name.rfind(prefix, 0) != 0 || !seen.insert(name).second) {
                    continue;
                }
                const std::string path = directory.file(name);
                // Counts only when both calls succeed; the writer may already have moved the file
                // away.
                if (::unlink(path.c_str()) == 0 && ::symlink(victim.c_str(), path.c_str()) == 0) {
                    ++swapped;
                }
            }
        }
    });
    // Many writes give the swapper many chances to win the race. Their results are ignored, since
    // only the victim's content matters.
    for (int i = 0; i < 1000; ++i) {
        writeText(directory.file("out.wav"), "written " + std::to_string(i));
    }
    // Stops and joins the swapper before swapped is read.
    done.store(true);
    swapper.join();
    ::close(watch);

    // Without at least one swap, the content check would prove nothing.
    ASSERT_GT(swapped, 0) << "no temporary file was replaced by a link";
    EXPECT_EQ(fileContent(victim), "untouched") << swapped << " links swapped in";
}

} // namespace
} // namespace tessaron
