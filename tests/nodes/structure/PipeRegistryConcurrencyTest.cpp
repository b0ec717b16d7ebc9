#include "tessaron/core/WaitUntil.h"
#include "tessaron/nodes/structure/Pipe.h"
#include "tessaron/nodes/structure/PipeRegistry.h"
#include "tessaron/nodes/structure/PipeSourceNode.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const pipeRegistryConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;
using test::PlanarBlock;

// audio thread: finds the pipe and holds it; control thread: destroys the pipe, which returns only
// once the audio thread let go.
TEST(PipeRegistryConcurrency, DestroyingAPipeWaitsForTheReaderHoldingIt) {
    auto pipe = std::make_unique<Pipe>();
    const std::string name = pipe->getName();
    std::atomic<bool> found{false};
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};

    std::thread audio([&] {
        PlanarBlock block(2, 64, 48000, 1.0f);
        const PipeRegistry::ReadScope scope;
        Pipe* held = scope.find(name);
        found = held != nullptr;
        waitUntil([&] { return release.load(); });
        EXPECT_FALSE(destroyed.load());
        EXPECT_TRUE(held->write(AudioBus(&block.buffer)));  // the storage is still there
        EXPECT_TRUE(held->read(AudioBus(&block.buffer)));
    });
    waitUntil([&] { return found.load(); });
    std::thread control([&] {
        pipe.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed.load());
    release = true;
    audio.join();
    control.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(Pipe::find(name), nullptr);
}

// Control threads create, rename and destroy pipes and swap a source's pipe ID while two audio
// threads look names up in tight loops and move blocks through whatever they find. Each audio
// thread has a family of names of its own and renames stay within a family, so no pipe has two
// audio threads. Clean under ThreadSanitizer and AddressSanitizer.
TEST(PipeRegistryConcurrency, LookupsStaySafeWhilePipesComeGoAndMove) {
    const std::array<std::array<std::string, 4>, 2> families{{{"a0", "a1", "a2", "a3"}, {"b0", "b1", "b2", "b3"}}};
    constexpr int rounds = 20;
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> transfers{0};
    PipeSourceNode source;  // reads the second family

    std::thread first([&] {
        PlanarBlock block(2, 64, 48000, 1.0f);
        const AudioBus bus(&block.buffer);
        while (!stop.load()) {
            for (const std::string& name : families[0]) {
                const PipeRegistry::ReadScope scope;
                if (Pipe* pipe = scope.find(name); pipe != nullptr && pipe->write(bus) && pipe->read(bus)) {
                    transfers.fetch_add(1);
                }
            }
            std::this_thread::yield();  // as an audio thread waits for its next block
        }
    });
    std::thread second([&] {
        PlanarBlock block(2, 64, 48000);
        AudioBus bus(&block.buffer);
        while (!stop.load()) {
            source.produce(bus);
            std::this_thread::yield();
        }
    });
    // Few pipes: each one's storage is slow to allocate under ThreadSanitizer. Many moves.
    std::thread pipes([&] {
        for (int round = 0; round < rounds; ++round) {
            const auto& family = families[round % 2];
            std::vector<std::unique_ptr<Pipe>> live;
            for (std::size_t i = 0; i < 3; ++i) {
                live.push_back(std::make_unique<Pipe>());
                live.back()->setName(family[i]);
            }
            if (round == 0) {
                // The first audio thread moves blocks through these before they start to move: on
                // a busy machine it might otherwise not run while any of its pipes lives.
                waitUntil([&] { return transfers.load() > 0; });
            }
            // Pipe i % 3 moves to the one free name of the family, again and again.
            std::string free = family[3];
            for (int move = 0; move < 10; ++move) {
                Pipe& moving = *live[move % 3];
                const std::string left = moving.getName();
                EXPECT_TRUE(moving.setName(free));
                free = left;
            }
        }
    });
    std::thread names([&] {
        for (int round = 0; round < 10 * rounds; ++round) {
            source.setPipeID(families[1][round % 4]);
        }
    });
    pipes.join();
    names.join();
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(transfers.load(), 0u);
    for (const auto& family : families) {
        for (const std::string& name : family) {
            EXPECT_EQ(Pipe::find(name), nullptr);
        }
    }
}

} // namespace
} // namespace tessaron
