// Files that a command from the network makes the library read lie inside the asset directories;
// the host, in process, reads any path it names. Driven through TessaronJSONRPC as the control
// server drives it (CommandSource::Network), beside a processor of the host's own.
#include "tessaron/sdk/AssetsManager.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/net/ListenerReach.h"
#include "tessaron/sdk/NetworkCommandScope.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RampWav.h"
#include "support/RecordedSignal.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using nlohmann::json;

// Registers the environment that initialises the SDK for this test program and supplies the
// temporary directory whose user and output folders the @user and @output aliases name here.
[[maybe_unused]] const auto* const networkCommandScopeTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// At 48000 Hz the private ramp lasts 0.1 s and the public one 0.05 s, so a frame count or duration
// read back shows which file was really used.
constexpr unsigned int privateFrames = 4800;
constexpr unsigned int publicFrames = 2400;

// canonical resolves links in the temporary directory's path and throws when the folder is
// missing, so a test fails at once if the environment did not create it.
std::string assetDirectory(const std::string& alias) {
    return std::filesystem::canonical(test::InitializedSdkEnvironment::temporaryDirectory() + "/" + alias).string();
}

// in -> out, mono.
const json passthrough = json::parse(R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfChannels": 1,
    "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})");

// Wraps each path as a mono file entry, the form that inputFiles and outputFiles take in an
// Offline engine's configuration.
json files(const std::vector<std::string>& paths) {
    json list = json::array();
    for (const std::string& path : paths) {
        list.push_back({{"filePath", path}, {"numberOfChannels", 1}});
    }
    return list;
}

// Divides the decoded samples by the channel count; a file that decodes to zero channels counts as
// 0 frames instead of dividing by zero.
std::size_t framesOf(const std::string& path) {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    const std::vector<float> samples = test::decodeWavFile(path, rate, channels);
    return channels == 0 ? 0 : samples.size() / channels;
}

// Holds two processors, one tagged Network and one Host, plus a directory outside the assets for
// the private file; each test compares what the two may read.
class NetworkCommandScopeTest : public ::testing::Test {
protected:
    // Before each test, writes a fresh private ramp outside the assets and a public ramp inside
    // @user.
    void SetUp() override {
        test::writeRampWav(privatePath(), 1, privateFrames, 48000);
        test::writeRampWav(assetDirectory("user") + "/public.wav", 1, publicFrames, 48000);
    }
    // Removes every file a test may leave in the assets, links included, so later create_symlink
    // and copy_file calls do not meet existing names and a stale leak.wav is not taken for a new
    // render.
    void TearDown() override {
        for (const char* name : {"public.wav", "link.wav", "inside.wav"}) {
            std::filesystem::remove(assetDirectory("user") + "/" + name);
        }
        std::filesystem::remove(leakPath());
    }

    // The private file lies in the fixture's own temporary directory, outside every asset
    // directory.
    std::string privatePath() const { return outside.file("private.wav"); }
    static std::string leakPath() { return assetDirectory("output") + "/leak.wav"; }

    // The reply to one command, parsed.
    static json call(TessaronJSONRPC& rpc, const std::string& method, const json& params) {
        // Each command is a fresh request with id 1; the reply text is parsed so callers can test
        // for its result or error key.
        return json::parse(rpc.processCommand(json{{"id", 1}, {"method", method}, {"params", params}}.dump()));
    }
    static json action(TessaronJSONRPC& rpc, const std::string& target, const std::string& name, const json& params) {
        return call(rpc, "callAction", {{"objectURI", target}, {"actionName", name}, {"params", params}});
    }
    static std::string errorOf(const json& reply) {
        // Gives an empty string when the reply has no error, so the refusal checks below fail,
        // rather than throw, on a success.
        return reply.contains("error") ? reply["error"]["message"].get<std::string>() : "";
    }
    // An Offline engine rendering its inputs through `passthrough` into @output/leak.wav.
    static json createRenderer(TessaronJSONRPC& rpc, const std::string& id, const json& inputs) {
        // Every render writes @output/leak.wav, so whether that file exists, and how long it is,
        // shows whether a private input was read.
        json configuration = {{"graph", passthrough}, {"outputFiles", files({"@output/leak.wav"})}};
        // An empty inputs list leaves inputFiles out, which gives an engine without inputs whose
        // inputFiles can be set later.
        if (!inputs.empty()) {
            configuration["inputFiles"] = inputs;
        }
        return call(rpc, "createEngine", {{"config", {{"type", "Offline"}, {"objectID", id}, {"configuration", configuration}}}});
    }

    // Both processors drive the same SDK, so an engine made through one can be addressed through
    // the other; only the command source differs.
    TessaronJSONRPC network{TessaronJSONRPC::CommandSource::Network};
    TessaronJSONRPC host{TessaronJSONRPC::CommandSource::Host};
    test::TemporaryDirectory outside;
};

// Matches a substring, so text around the message does not matter, but the path must be the one
// the caller sent.
bool refusedAsOutside(const std::string& error, const std::string& path) {
    return error.find("Path is outside the asset directories: " + path) != std::string::npos;
}

// A command of one server run inside a command of another may open only what both servers reach;
// the origin a data connection carries brings the scope back as it was.
TEST(NetworkCommandScope, NestsKeepingWhatBothReachesPermitAndComesBackFromItsOrigin) {
    // Outside any scope, no network restriction is active.
    EXPECT_FALSE(NetworkCommandScope::isActive());
    NetworkCommandScope::Origin carried;
    {
        const NetworkCommandScope everyIPv4(true, ListenerReach::ofServerAddress("0.0.0.0"));
        EXPECT_TRUE(NetworkCommandScope::reach().permits("0.0.0.0").isSuccess());
        {
            const NetworkCommandScope one(true, ListenerReach::ofServerAddress("192.168.7.7"));
            const NetworkCommandScope host(false);
            EXPECT_TRUE(NetworkCommandScope::isActive());
            EXPECT_TRUE(NetworkCommandScope::reach().permits("0.0.0.0").isError());
            // The origin is copied in the innermost scope and outlives it.
            carried = NetworkCommandScope::current();
        }
        // Leaving the nested scopes brings the outer reach back.
        EXPECT_TRUE(NetworkCommandScope::reach().permits("0.0.0.0").isSuccess());
    }
    EXPECT_FALSE(NetworkCommandScope::isActive());
    const NetworkCommandScope restored(carried);
    EXPECT_TRUE(NetworkCommandScope::isActive());
    EXPECT_TRUE(NetworkCommandScope::reach().permits("192.168.7.7").isSuccess());
    EXPECT_TRUE(NetworkCommandScope::reach().permits("0.0.0.0").isError());
}

TEST_F(NetworkCommandScopeTest, AnOfflineRenderReadsInputsOutsideTheAssetsOnlyForTheHost) {
    // Named in the configuration of a new engine.
    const json created = createRenderer(network, "netRender", files({privatePath()}));
    EXPECT_TRUE(refusedAsOutside(errorOf(created), privatePath())) << created;
    // If creation succeeded anyway, processing is still tried so that the leak check below would
    // catch a render of the private file.
    if (created.contains("result")) {
        action(network, "netRender", "process", json::object());
    }
    EXPECT_FALSE(FileSystem::exists(leakPath())) << "the private file was rendered for a network client";

    // Set as a value on an engine without inputs.
    ASSERT_TRUE(createRenderer(network, "netValues", json::array()).contains("result"));
    // One private entry among acceptable ones is enough for the refusal.
    const json set = call(network, "setValue", {{"objectURI", "netValues"}, {"key", "inputFiles"},
                                                {"value", files({"@user/public.wav", privatePath()})}});
    EXPECT_TRUE(refusedAsOutside(errorOf(set), privatePath())) << set;
    // The render after the refusal must not write leak.wav, whatever its reply says.
    const json rendered = action(network, "netValues", "process", json::object());
    EXPECT_FALSE(FileSystem::exists(leakPath())) << rendered;

    // Read by a network command from an engine the host set up: the host renders it, the
    // network client does not.
    ASSERT_TRUE(createRenderer(host, "hostRender", files({privatePath()})).contains("result"));
    // The host configured this engine, but a network process command is still checked against the
    // assets when the file is read.
    const json refused = action(network, "hostRender", "process", json::object());
    EXPECT_TRUE(refusedAsOutside(errorOf(refused), privatePath())) << refused;
    EXPECT_FALSE(FileSystem::exists(leakPath()));
    // The host's own command renders the same engine, and 4800 frames in leak.wav show the private
    // file was read.
    const json hosted = action(host, "hostRender", "process", json::object());
    EXPECT_TRUE(hosted.contains("result")) << hosted;
    EXPECT_EQ(framesOf(leakPath()), privateFrames);
    // The in-process facade acts as the host as well.
    EXPECT_TRUE(Tessaron::callAction("hostRender", "process", {}).isSuccess());

    // Inside the assets, the network client renders.
    std::filesystem::remove(leakPath());
    // leak.wav was removed just before, so the 2400 frames counted below come from this render of
    // the public file.
    ASSERT_TRUE(createRenderer(network, "netPublic", files({"@user/public.wav"})).contains("result"));
    EXPECT_TRUE(action(network, "netPublic", "process", json::object()).contains("result"));
    EXPECT_EQ(framesOf(leakPath()), publicFrames);
}

TEST_F(NetworkCommandScopeTest, PlayersLoadFilesOutsideTheAssetsOnlyForTheHost) {
    // A Manual engine holding a plain player and a synchronized player; the host creates it, so
    // the network only sends load actions to existing nodes.
    const json graph = {{"objectID", "players"}, {"numberOfInputs", 1}, {"numberOfOutputs", 1},
                        {"nodes", {{{"type", "Tessaron.AudioPlayer"}, {"objectID", "player"}},
                                   {{"type", "Tessaron.SynchronizedAudioPlayer"}, {"objectID", "sync"}}}},
                        {"connections", {{{"sourceNode", "inputNode"}, {"destinationNode", "sync"}},
                                         {{"sourceNode", "sync"}, {"destinationNode", "outputNode"}}}}};
    ASSERT_TRUE(call(host, "createEngine",
                     {{"config", {{"type", "Manual"}, {"objectID", "playing"}, {"configuration", {{"graph", graph}}}}}})
                    .contains("result"));
    const std::string player = "tessaron.playing.players.player";
    const std::string sync = "tessaron.playing.players.sync";
    // A link inside @user that points at the private file outside.
    std::filesystem::create_symlink(privatePath(), assetDirectory("user") + "/link.wav");

    struct Case {
        std::string path;
        std::string refusedAs;  // the path the refusal names
    };
    // An @user path that climbs out of the user folder through .. segments to the private file.
    const std::string climbing = "@user/" + std::filesystem::relative(privatePath(), assetDirectory("user")).string();
    for (const Case& c : {Case{privatePath(), privatePath()}, Case{"file://" + privatePath(), privatePath()},
                          Case{climbing, climbing}, Case{"@user/link.wav", "@user/link.wav"}}) {
        SCOPED_TRACE(c.path);
        const json load = action(network, player, "load", {{"audioFilePath", c.path}});
        EXPECT_FALSE(load.contains("result")) << load;
        const json syncLoad = action(network, sync, "load", {{"audioFilePath", c.path}, {"codec", "wav"}});
        EXPECT_FALSE(syncLoad.contains("result")) << syncLoad;
        // A refused load must leave the player empty, with a duration of 0.
        EXPECT_EQ(call(network, "getValue", {{"objectURI", player}, {"key", "duration"}})["result"], 0.0);
        EXPECT_EQ(call(network, "getValue", {{"objectURI", sync}, {"key", "duration"}})["result"], 0.0);
    }
    // The refusal text is checked for the plain path, once for each player.
    EXPECT_TRUE(refusedAsOutside(errorOf(action(network, player, "load", {{"audioFilePath", privatePath()}})),
                                 privatePath()));
    EXPECT_TRUE(refusedAsOutside(
        errorOf(action(network, sync, "load", {{"audioFilePath", privatePath()}, {"codec", "wav"}})), privatePath()));

    // Inside the assets, the network client loads, by alias as by path.
    EXPECT_EQ(action(network, player, "load", {{"audioFilePath", "@user/public.wav"}})["result"], true);
    // 2400 frames at 48000 Hz give 0.05 for the plain player, while the synchronized player
    // reports the same length as 50.
    EXPECT_EQ(call(network, "getValue", {{"objectURI", player}, {"key", "duration"}})["result"], 0.05);
    EXPECT_EQ(action(network, sync, "load", {{"audioFilePath", "@user/public.wav"}, {"codec", "wav"}})["result"], true);
    EXPECT_EQ(call(network, "getValue", {{"objectURI", sync}, {"key", "duration"}})["result"], 50.0);
    // A copy of the private content placed inside the assets loads by its absolute path: 4800
    // frames give 100, so the check concerns where a file lies, not what it holds.
    std::filesystem::copy_file(privatePath(), assetDirectory("user") + "/inside.wav");
    EXPECT_EQ(action(network, sync, "load", {{"audioFilePath", assetDirectory("user") + "/inside.wav"},
                                             {"codec", "wav"}})["result"], true);
    EXPECT_EQ(call(network, "getValue", {{"objectURI", sync}, {"key", "duration"}})["result"], 100.0);

    // The host loads what it names, through its own processor and the facade.
    EXPECT_EQ(action(host, player, "load", {{"audioFilePath", privatePath()}})["result"], true);
    // The host's processor loads the private file: 4800 frames give 0.1.
    EXPECT_EQ(call(host, "getValue", {{"objectURI", player}, {"key", "duration"}})["result"], 0.1);
    EXPECT_TRUE(Tessaron::callAction(sync, "load", {{"audioFilePath", TSAny(privatePath())}, {"codec", TSAny("wav")}})
                    .isSuccess());

    // A player configured over the network with a private file is not made.
    const json configured = call(
        network, "createEngine",
        {{"config", {{"type", "Manual"}, {"objectID", "netPlaying"},
                     {"configuration", {{"graph", {{"objectID", "g"}, {"numberOfInputs", 0}, {"numberOfOutputs", 1},
                                                   {"nodes", {{{"type", "Tessaron.AudioPlayer"}, {"objectID", "p"},
                                                               {"configuration", {{"audioFilePath", privatePath()}}}}}},
                                                   {"connections", {{{"sourceNode", "p"}, {"destinationNode", "outputNode"}}}}}}}}}}});
    // Creating the engine fails, and the refusal names the path given in the player's
    // configuration.
    EXPECT_TRUE(refusedAsOutside(errorOf(configured), privatePath())) << configured;
}

// A timer's tick carries a path to a player's "load" through a data connection; the graph is
// rendered later by the host. The connection made for a network command loads only inside the
// assets, whichever thread delivers it; the same graph made by the host loads the file.
TEST_F(NetworkCommandScopeTest, ANetworkCommandDownloadsOnlyWhatTheHttpRouteReadsWhole) {
    // Sparse: its size costs no time to write, and the refusal reads none of it.
    const std::string large = assetDirectory("user") + "/large.bin";
    {
        // Opening and closing the stream creates an empty file that resize_file then extends.
        std::ofstream file(large, std::ios::binary);
    }
    // One byte over the limit, so the refusal names the limit plus one as the file's size.
    std::filesystem::resize_file(large, AssetsManager::maxCommandDownloadSize + 1);
    // The error is read and the file removed before any check, so a failing expectation does not
    // leave the large file behind.
    const std::string refusal = errorOf(action(network, "tessaron", "downloadFile", {{"path", "@user/large.bin"}}));
    std::filesystem::remove(large);
    EXPECT_NE(refusal.find("File is too large to download through a command (52428801 bytes, at most 52428800)"),
              std::string::npos)
        << refusal;

    // A file within the limit comes back with non-empty data.
    const json small = action(network, "tessaron", "downloadFile", {{"path", "@user/public.wav"}});
    ASSERT_TRUE(small.contains("result")) << small;
    EXPECT_FALSE(small["result"]["data"].get<std::string>().empty());
}

TEST_F(NetworkCommandScopeTest, ADataConnectionMadeForANetworkCommandReadsOnlyInsideTheAssetsLater) {
    // A tone feeds a splitter. One branch goes to the mixer and the other drives the timer, which
    // fires on start with the private path as its event data. The data connection hands that tick
    // to the player's load, and the player's output is mixed into the result.
    const auto graph = [this](const std::string& id) {
        return json{{"objectID", id}, {"numberOfInputs", 0}, {"numberOfOutputs", 1}, {"maxNumberOfChannels", 1},
                    {"nodes", {{{"type", "Tessaron.SineGenerator"}, {"objectID", "tone"}},
                               {{"type", "Tessaron.BusSplitter"}, {"objectID", "split"},
                                {"configuration", {{"numberOfOutputs", 2}}}},
                               {{"type", "Tessaron.Timer"}, {"objectID", "timer"},
                                {"configuration", {{"fireOnStart", true}, {"eventData", privatePath()}}}},
                               {{"type", "Tessaron.AudioPlayer"}, {"objectID", "player"}},
                               {{"type", "Tessaron.Mixer"}, {"objectID", "mix"}, {"configuration", {{"numberOfInputs", 2}}}}}},
                    {"connections", {{{"sourceNode", "tone"}, {"destinationNode", "split"}},
                                     {{"sourceNode", "split"}, {"sourceBusIndex", 0}, {"destinationNode", "mix"}},
                                     {{"sourceNode", "split"}, {"sourceBusIndex", 1}, {"destinationNode", "timer"}},
                                     {{"sourceNode", "player"}, {"destinationNode", "mix"}, {"destinationBusIndex", 1}},
                                     {{"sourceNode", "mix"}, {"destinationNode", "outputNode"}}}},
                    {"dataConnections", {{{"source", "timer/events/tick"}, {"destination", "player/actions/load"}}}}};
    };
    // The same graph is made once through each processor; only the one made over the network must
    // log the refusal.
    for (const bool fromNetwork : {true, false}) {
        SCOPED_TRACE(fromNetwork ? "made over the network" : "made by the host");
        const std::string id = fromNetwork ? "netTimed" : "hostTimed";
        const json created = call(fromNetwork ? network : host, "createEngine",
                                  {{"config", {{"type", "Offline"}, {"objectID", id},
                                               {"configuration", {{"graph", graph(id + "Graph")}, {"sampleRate", 48000},
                                                                  {"maxNumberOfSecondsToRender", 0.05},
                                                                  {"outputFiles", files({"@output/leak.wav"})}}}}}});
        ASSERT_TRUE(created.contains("result")) << created;
        const test::CapturingLogDestination log(LogLevel::Error);
        // Both renders are started through the in-process facade, so any difference comes from how
        // the graph was created, not from who renders it.
        ASSERT_TRUE(Tessaron::callAction(id, "process", {}).isSuccess());
        // The refusal is logged at Error rather than returned, because the load happens during the
        // render.
        EXPECT_EQ(log.contains("Path is outside the asset directories: " + privatePath()), fromNetwork);
        // The player's URI runs engine, graph, node, e.g. tessaron.netTimed.netTimedGraph.player.
        const std::string player = "tessaron." + id + "." + id + "Graph.player";
        // 0.1 means the 4800-frame private file was loaded; 0 means the load was refused.
        EXPECT_EQ(TSAny::convert<double>(Tessaron::getValue(player, "duration").value()), fromNetwork ? 0.0 : 0.1);
    }
}

// The path a network client named is read as it was checked: a link replaced afterwards does
// not lead the render elsewhere.
TEST_F(NetworkCommandScopeTest, ALinkReplacedAfterItsPathWasAcceptedDoesNotRedirectTheRead) {
    const std::string link = assetDirectory("user") + "/link.wav";
    // At first the link points at the public file, so the path passes the check when the engine is
    // created.
    std::filesystem::create_symlink(assetDirectory("user") + "/public.wav", link);
    const json created = createRenderer(network, "netLinked", files({"@user/link.wav"}));
    ASSERT_TRUE(created.contains("result")) << created;
    // After creation the link is redirected to the private file outside the assets.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(privatePath(), link);

    const json rendered = action(network, "netLinked", "process", json::object());
    // 2400 frames show the render read the public file the path was checked against, not the
    // link's new target.
    EXPECT_EQ(framesOf(leakPath()), publicFrames) << rendered;
}

} // namespace
} // namespace tessaron
