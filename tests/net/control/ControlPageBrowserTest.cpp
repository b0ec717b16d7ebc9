#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeProcess.h"
#include "support/ProbeEngines.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/sdk/Tessaron.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const auto* const controlPageBrowserTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

bool chromiumAvailable() {
    return test::runCommand({"sh", "-c", "command -v chromium"}).exitCode == 0;
}

#define REQUIRE_CHROMIUM()                                                                        \
    do {                                                                                          \
        if (!chromiumAvailable()) {                                                               \
            if (std::getenv("CI") != nullptr) {                                                   \
                FAIL() << "chromium is missing (scripts/install-deps installs it)";               \
            }                                                                                     \
            GTEST_SKIP() << "chromium is missing";                                                \
        }                                                                                         \
    } while (false)

// The control server as the example runs it (the page's own origins only), serving the shipped
// page from the system assets, and a probe engine whose events the page can show.
class ControlPageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::addProbeEngineFactory();
        probe = &test::FacadeProbeEngines::get(engines.create("pageProbe"));
        std::filesystem::copy_file(std::string(TESSARON_EXAMPLES_DIR) + "/control-page/control.html",
                                   assets + "/system/control.html",
                                   std::filesystem::copy_options::overwrite_existing);
        // The allowed origins name the port, which is known once bound: a port the system chose for
        // a probe is taken again, and another process may take it in between, so a refused bind
        // tries another.
        for (int attempt = 0; attempt < 20 && !server; ++attempt) {
            int port = 0;
            {
                TessaronWebSocketServer portProbe(0, {});
                port = portProbe.getPort();
            }
            origin = ":" + std::to_string(port);
            try {
                server = std::make_unique<TessaronWebSocketServer>(
                    port, std::unordered_set<std::string>{"http://127.0.0.1" + origin, "http://localhost" + origin});
            } catch (const std::system_error&) {
            }
        }
        ASSERT_TRUE(server) << "no port could be bound";
        server->start();
    }

    std::unique_ptr<test::ChildProcess> openPage(const std::string& report,
                                                 const std::vector<std::string>& extraArguments = {}) {
        std::vector<std::string> arguments{"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                           "--no-first-run", "--disable-background-networking",
                                           "--user-data-dir=" + profile.path()};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        arguments.push_back("http://localhost" + origin + "/assets/system/control.html#report=" + report);
        return std::make_unique<test::ChildProcess>(arguments);
    }

    // The page's report once it came (the probe emits until then), or null.
    std::optional<json> waitForReport(const std::string& name) {
        const std::string reportPath = assets + "/output/" + name;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (!FileSystem::exists(reportPath) && std::chrono::steady_clock::now() < deadline) {
            probe->emit("tick", TSAny(42));
            std::this_thread::sleep_for(100ms);
        }
        if (!FileSystem::exists(reportPath)) {
            for (const std::string& message : netlog.messages()) {
                std::printf("NET %s\n", message.c_str());
            }
            for (const std::string& message : log.messages()) {
                std::printf("%s\n", message.c_str());
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(200ms);  // the upload is moved in whole, but let it settle
        const std::vector<uint8_t> bytes = FileSystem::readFile(reportPath);
        return json::parse(std::string(bytes.begin(), bytes.end()));
    }

    // The manual engines in the store: the page's.
    static std::vector<std::string> manualEngines() {
        std::vector<std::string> found;
        for (const std::string& id : TessaronObjectStore::getInstance().getObjectIDsByType("engine")) {
            const Result<TSAny> type = Tessaron::getValue(id, "type");
            if (type.isSuccess() && TSAny::convert<std::string>(type.value()) == "Tessaron.Manual") {
                found.push_back(id);
            }
        }
        return found;
    }

    test::CapturingLogDestination netlog{networkLogger, LogLevel::Warning};
    test::CapturingLogDestination log{LogLevel::Info};
    test::FacadeProbeEngines engines;
    test::ProbeEngine* probe = nullptr;
    const std::string assets = test::InitializedSdkEnvironment::temporaryDirectory();
    std::string origin;
    std::unique_ptr<TessaronWebSocketServer> server;
    test::TemporaryDirectory profile;
};

// The page in a real browser: it must connect, create an engine, list the node types and show an
// event that an object of the host emits.
TEST_F(ControlPageBrowserTest, ThePageDrivesTheSdkFromHeadlessChromium) {
    REQUIRE_CHROMIUM();
    const auto browser = openPage("browser-report.json");
    ASSERT_TRUE(browser->isRunning());
    const std::optional<json> report = waitForReport("browser-report.json");
    ASSERT_TRUE(report) << "the page did not report within the time";

    const std::string engineID = (*report)["engine"].get<std::string>();
    EXPECT_FALSE(engineID.empty());
    const auto& types = (*report)["nodeTypes"];
    EXPECT_NE(std::find(types.begin(), types.end(), "Tessaron.Gain"), types.end()) << types;
    ASSERT_FALSE((*report)["events"].empty());
    EXPECT_EQ((*report)["events"][0]["eventName"], "tick");
    EXPECT_EQ((*report)["events"][0]["data"], 42);
    engines.adopt(engineID);
}

// A reply of many fragments, with whatever control frames come between them, reaches a page
// whole: the page asks for a file of 1 MiB by command, checks its bytes and reports.
TEST_F(ControlPageBrowserTest, ChromiumReassemblesALongReplySentInFragments) {
    REQUIRE_CHROMIUM();
    std::vector<std::uint8_t> content(std::size_t{1} << 20);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>((i * 131 + i / 4096) & 0xFF);
    }
    ASSERT_TRUE(FileSystem::writeFile(assets + "/user/long-reply.bin", content.data(), content.size()));
    const std::string page = R"(<!doctype html><script>
const socket = new WebSocket(`ws://${location.host}/`);
socket.onopen = () => socket.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'callAction',
  params: { objectURI: 'tessaron', actionName: 'downloadFile', params: { path: '@user/long-reply.bin' } } }));
socket.onmessage = async (message) => {
  const bytes = Uint8Array.from(atob(JSON.parse(message.data).result.data), (c) => c.charCodeAt(0));
  let mismatches = 0;
  bytes.forEach((byte, i) => { if (byte !== ((i * 131 + Math.floor(i / 4096)) & 0xFF)) ++mismatches; });
  const form = new FormData();
  form.append('file', new Blob([JSON.stringify({ size: bytes.length, mismatches, length: message.data.length })]),
              'long-reply.json');
  await fetch('/assets/output', { method: 'POST', body: form });
};
</script>)";
    ASSERT_TRUE(FileSystem::writeFile(assets + "/system/long-reply.html", reinterpret_cast<const uint8_t*>(page.data()),
                                      page.size()));
    test::ChildProcess browser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--disable-background-networking", "--user-data-dir=" + profile.path(),
                                "http://localhost" + origin + "/assets/system/long-reply.html"});
    const std::optional<json> report = waitForReport("long-reply.json");
    ASSERT_TRUE(report) << "the page did not report within the time";
    EXPECT_EQ((*report)["size"], content.size());
    EXPECT_EQ((*report)["mismatches"], 0);
    // The premise: the reply took many fragments.
    EXPECT_GT((*report)["length"].get<std::size_t>(), 16 * websocket::maxFragmentSize);
}

// Loading the page again, or closing it, leaves no engine of the page's behind.
TEST_F(ControlPageBrowserTest, ThePageLeavesNoEngineBehindWhenReloadedOrClosed) {
    REQUIRE_CHROMIUM();
    TESSARON_REQUIRE_NODE();
    const std::optional<test::NodeEnvironment> node = test::findNode();
    ASSERT_TRUE(node);
    const auto browser = openPage("first.json", {"--remote-debugging-port=0"});
    ASSERT_TRUE(browser->isRunning());
    const std::optional<json> first = waitForReport("first.json");
    ASSERT_TRUE(first) << "the page did not report within the time";
    const std::string firstEngine = (*first)["engine"].get<std::string>();
    EXPECT_EQ(manualEngines(), std::vector<std::string>{firstEngine});

    test::NodeProcess page(*node, "browser-page.js", {profile.path()});
    ASSERT_TRUE(page.writeLine("reload"));
    EXPECT_EQ(page.readLine(), "done");
    // The new page made an engine of its own, and knows it: only then can it destroy it as it goes.
    ASSERT_TRUE(page.writeLine("engine"));
    const std::optional<std::string> known = page.readLine(70s);
    ASSERT_TRUE(known && known->rfind("engine ", 0) == 0) << known.value_or("(nothing)");
    const std::string secondEngine = known->substr(7);
    EXPECT_NE(secondEngine, firstEngine);
    // The old page destroyed its engine as it went.
    EXPECT_TRUE(test::waitUntil([&] { return manualEngines() == std::vector<std::string>{secondEngine}; }, 30s))
        << manualEngines().size();

    ASSERT_TRUE(page.writeLine("close"));
    EXPECT_EQ(page.readLine(), "done");
    EXPECT_TRUE(test::waitUntil([] { return manualEngines().empty(); }, 30s)) << manualEngines().size();
}

} // namespace
} // namespace tessaron
