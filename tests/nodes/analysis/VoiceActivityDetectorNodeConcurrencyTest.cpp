#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"

#include "tessaron/audio/AudioBus.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const voiceActivityDetectorNodeConcurrencyTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The audio thread calls the callback on every block while a control thread keeps replacing it
// and changing the parameters: every call runs a whole callback, never one being freed.
TEST(VoiceActivityDetectorNodeConcurrency, TheCallbackAndParametersChangeWhileBlocksRun) {
    VoiceActivityDetectorNode node;
    std::atomic<bool> running{true};
    std::atomic<long> calls{0};
    std::thread audio([&] {
        test::PlanarBlock block(1, 480);
        AudioBus bus(&block.buffer);
        int i = 0;
        while (running.load()) {
            block.fillConstant(++i % 50 < 10 ? 0.5f : 0.0f);
            node.consume(bus);
        }
    });
    for (int round = 0; round < 2000; ++round) {
        // Each callback owns its state; the slot keeps a replaced one alive while a call runs it.
        auto seen = std::make_shared<std::atomic<long>>(0);
        node.setVoiceActivityCallback([seen, &calls](VoiceActivityDetector::Status) {
            seen->fetch_add(1);
            calls.fetch_add(1);
        });
        node.setHangoverDuration(round % 2 == 0 ? 0.05f : 0.1f);
        node.setTriggerDuration(round % 3 == 0 ? 0.0f : 0.02f);
        node.setGainTriggerThreshold(round % 5 == 0 ? 0.2f : 0.3f);
        if (round % 100 == 0) {
            node.setVoiceActivityCallback(nullptr);
        }
        std::this_thread::yield();
    }
    while (calls.load() == 0) {
        std::this_thread::yield();
    }
    running.store(false);
    audio.join();
    EXPECT_GT(calls.load(), 0);
}

} // namespace
} // namespace tessaron
