#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/FileSystem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const auto* const sdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The page the example control server ships, in a real browser: it must connect, create an
// engine, list the node types and show an event that an object of the host emits.
TEST(ControlPageBrowserTest, ThePageDrivesTheSdkFromHeadlessChromium) {
    if (test::runCommand({"sh", "-c", "command -v chromium"}).exitCode != 0) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "chromium is missing (scripts/install-deps installs it)";
        }
        GTEST_SKIP() << "chromium is missing";
    }
    test::CapturingLogDestination log(LogLevel::Info);
    test::addProbeEngineFactory();
    test::FacadeProbeEngines engines;
    test::ProbeEngine& engine = test::FacadeProbeEngines::get(engines.create("pageProbe"));

    const std::string assets = test::InitializedSdkEnvironment::temporaryDirectory();
    std::filesystem::copy_file(std::string(TESSARON_EXAMPLES_DIR) + "/control-page/control.html",
                               assets + "/system/control.html", std::filesystem::copy_options::overwrite_existing);
    // As the example server does, allowing the page's own origins only; the port is known once bound.
    int port = 0;
    {
        TessaronWebSocketServer probe(0, {});
        port = probe.getPort();
    }
    const std::string origin = ":" + std::to_string(port);
    TessaronWebSocketServer server(port, {"http://127.0.0.1" + origin, "http://localhost" + origin});
    server.start();

    const std::string reportPath = assets + "/output/browser-report.json";
    test::TemporaryDirectory profile;
    test::ChildProcess browser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                     "--no-first-run", "--user-data-dir=" + profile.path(),
                                     "http://localhost" + origin + "/assets/system/control.html#report=browser-report.json"});
    ASSERT_TRUE(browser.isRunning());
    // Emitted until the page has shown one and reported back (through an upload).
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!FileSystem::exists(reportPath) && std::chrono::steady_clock::now() < deadline) {
        engine.emit("tick", TSAny(42));
        std::this_thread::sleep_for(100ms);
    }
    if (!FileSystem::exists(reportPath)) {
        for (const std::string& message : log.messages()) {
            std::printf("%s\n", message.c_str());
        }
        FAIL() << "the page did not report within the time";
    }
    std::this_thread::sleep_for(200ms);  // the upload is moved in whole, but let it settle
    const std::vector<uint8_t> bytes = FileSystem::readFile(reportPath);
    const json report = json::parse(std::string(bytes.begin(), bytes.end()));

    const std::string engineID = report["engine"].get<std::string>();
    EXPECT_FALSE(engineID.empty());
    const auto& types = report["nodeTypes"];
    EXPECT_NE(std::find(types.begin(), types.end(), "Tessaron.Gain"), types.end()) << types;
    ASSERT_FALSE(report["events"].empty());
    EXPECT_EQ(report["events"][0]["eventName"], "tick");
    EXPECT_EQ(report["events"][0]["data"], 42);
    engines.adopt(engineID);
}

} // namespace
} // namespace tessaron
