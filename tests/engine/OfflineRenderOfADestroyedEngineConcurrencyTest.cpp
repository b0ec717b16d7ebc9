#include "tessaron/sdk/Tessaron.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/RecordedSignal.h"
#include "support/TickingManualEngine.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// An Offline engine destroyed while another thread renders it: once destroyEngine has answered,
// nothing of that render may reach the disk, least of all over the file of the engine made again
// under the same ID. The render runs in a listener inside a Manual engine's block, where the
// control mutex is only tried, so the control thread's calls go on beside it.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const offlineRenderOfADestroyedEngineConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;
using test::errorOf;

constexpr char engineID[] = "off";
// Blocks of one frame: a long render of many blocks writes a small file.
constexpr std::uint32_t rate = 1000;
// Long enough (an hour, seconds of rendering) that the render is still under way when the engine
// made after it renders, also on a loaded machine.
constexpr double longSeconds = 3600.0;
constexpr double shortSeconds = 0.5;
constexpr int rounds = 6;

std::string outputDirectory() {
    return std::filesystem::canonical(test::InitializedSdkEnvironment::temporaryDirectory() + "/output").string();
}

// The entries of a directory whose names start with prefix.
std::vector<std::string> entriesStartingWith(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

Result<std::string> createRenderer(double seconds) {
    const std::string graph = R"({"numberOfOutputs": 1, "nodes": [{"type": "Tessaron.Silence", "objectID": "quiet"}],
        "connections": [{"sourceNode": "quiet", "destinationNode": "outputNode"}]})";
    return Tessaron::createEngine(TSAnyMap::jsonToMap(
        R"({"type": "Offline", "objectID": ")" + std::string(engineID) + R"(", "configuration": {"graph": )" + graph +
        R"(, "sampleRate": 1000, "bufferDurationMs": 1, "maxNumberOfSecondsToRender": )" + std::to_string(seconds) +
        R"(, "outputFiles": [{"filePath": "@output/off.wav", "numberOfChannels": 1}]}})"));
}

std::size_t framesOf(const std::string& path) {
    std::uint32_t fileRate = 0;
    std::uint32_t channels = 0;
    const std::vector<float> samples = test::decodeWavFile(path, fileRate, channels);
    return channels == 0 ? 0 : samples.size() / channels;
}

// Runs action in the first tick of one block of a ticking engine of its own, on the calling thread.
class InATick {
public:
    InATick(const std::string& engineID, std::function<void()> action)
        : ticker(engineID),
          listener(Tessaron::addEventListener(ticker.timerURI(), "tick", [this, action = std::move(action)](const Event&) {
              if (armed.exchange(false)) {
                  action();
              }
          })) {}

    bool run() {
        armed = true;
        return listener.isSuccess() && ticker.processBlock() && !armed;
    }

private:
    test::TickingManualEngine ticker;
    std::atomic<bool> armed{false};
    Result<unsigned int> listener;
};

TEST(OfflineRenderOfADestroyedEngine, StopsAndNeverWritesOverTheFileOfTheEngineMadeAfterIt) {
    const std::string spoolDirectory = test::InitializedSdkEnvironment::temporaryDirectory();
    const std::string output = outputDirectory() + "/off.wav";
    std::string longAnswer;
    InATick longRender("long", [&] { longAnswer = errorOf(Tessaron::callAction(engineID, "process", {})); });
    std::string destroyAnswer;
    std::string shortAnswer;
    InATick destroyAndRenderAgain("again", [&] {
        destroyAnswer = errorOf(Tessaron::destroyEngine(engineID));
        shortAnswer = createRenderer(shortSeconds).isSuccess() ? errorOf(Tessaron::callAction(engineID, "process", {}))
                                                               : "not created again";
    });
    int overwritten = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(createRenderer(longSeconds).isSuccess());
        std::thread renderer([&] { EXPECT_TRUE(longRender.run()); });
        // The render's recorder opens its spool before the first block.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (entriesStartingWith(spoolDirectory, "tmp_recording_").empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(destroyAndRenderAgain.run());
        renderer.join();
        EXPECT_EQ(destroyAnswer, "<success>");
        EXPECT_EQ(shortAnswer, "<success>");
        EXPECT_TRUE(Tessaron::destroyEngine(engineID).isSuccess());

        const std::size_t frames = framesOf(output);
        if (frames != static_cast<std::size_t>(shortSeconds * rate)) {
            ++overwritten;
        }
        EXPECT_EQ(longAnswer, "The render was stopped: its engine was destroyed.") << "round " << round;
        // Neither the spool nor a file pending beside the output stays behind.
        EXPECT_EQ(entriesStartingWith(spoolDirectory, "tmp_recording_"), std::vector<std::string>{});
        EXPECT_EQ(entriesStartingWith(outputDirectory(), "."), std::vector<std::string>{});
    }
    std::printf("the destroyed engine's render overwrote the new one's file in %d of %d rounds\n", overwritten, rounds);
    EXPECT_EQ(overwritten, 0);
}

} // namespace
} // namespace tessaron
