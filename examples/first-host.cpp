// The README's first host, word for word: start Tessaron, build an engine from a graph, set and
// read a value by URI, call an action, read the answers, destroy the engine.
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

using namespace tessaron;

int main() {
    // A private directory for the SDK's temporary and asset files.
    char directory[] = "/tmp/first-host-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        return 1;
    }
    Result<std::string> started = Tessaron::initialize({{"tempDirPath", TSAny(std::string(directory))}});
    if (started.isError()) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }

    // A Manual engine "host" whose graph "main" runs its input through a gain: the node's URI is
    // then "tessaron.host.main.gain", in every process.
    const TSAnyMap graph = TSAnyMap::jsonToMap(R"({
        "objectID": "main",
        "nodes": [{"type": "Tessaron.Gain", "objectID": "gain"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                        {"sourceNode": "gain", "destinationNode": "outputNode"}]})");
    // Most failures come back as an error; a graph that cannot be built (a node type the SDK does
    // not know, a connection to a missing node, a cycle) throws a std::exception.
    Result<std::string> engine = Error("no engine");
    try {
        engine = Tessaron::createEngine({{"type", TSAny("Tessaron.Manual")},
                                         {"objectID", TSAny("host")},
                                         {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}});
    } catch (const std::exception& failure) {
        engine = Error(failure.what());
    }
    if (engine.isError()) {
        std::fprintf(stderr, "%s\n", engine.error().message.c_str());
        return 1;
    }

    // Values and answers are TSAny: convert them to the type you expect.
    const std::string gain = "tessaron.host.main.gain";
    if (Result<void> set = Tessaron::setValue(gain, "gain", TSAny(0.5f)); set.isError()) {
        std::fprintf(stderr, "%s\n", set.error().message.c_str());
        return 1;
    }
    const float value = TSAny::convert<float>(Tessaron::getValue(gain, "gain").value());
    const Result<TSAny> state = Tessaron::callAction(gain, "getState", {});
    const TSAnyMap stateMap = TSAny::convert<TSAnyMap>(state.value());
    std::printf("%s: gain %.2f\n", TSAny::convert<std::string>(stateMap.at("objectURI")).c_str(), value);

    // A failure is a Result with an error, not an exception.
    const Result<TSAny> missing = Tessaron::getValue(gain, "volume");
    std::printf("%s\n", missing.isError() ? missing.error().message.c_str() : "no error?");

    // Frees the engine. Initialisation lasts as long as the process: deinitialize would free nothing.
    Tessaron::destroyEngine(engine.value());
    std::filesystem::remove_all(directory);
    return value == 0.5f && missing.isError() ? 0 : 1;
}
