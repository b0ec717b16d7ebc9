// A host of its own: initialises Tessaron with a private temporary directory, creates a Manual
// engine whose graph passes its input straight to its output, runs one block through it and
// checks that the block came back unchanged. It also catches what the library throws, by the
// types the README names: the library exports only its own symbols (typeinfo of its own types
// among them), and a host must still catch its exceptions and the standard ones it throws.
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <cstdio>
#include <cstdlib>
#include <any>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using tessaron::BadAnyCast;
using tessaron::Tessaron;
using tessaron::TSAny;
using tessaron::TSAnyMap;

namespace {

constexpr const char* passthroughGraph = R"({
  "numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfChannels": 1, "maxNumberOfFrames": 256,
  "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]
})";

int fail(const std::string& what) {
    std::fprintf(stderr, "consumer: %s\n", what.c_str());
    return 1;
}

// Whether the call throws an exception that the host catches as E.
template <typename E>
bool caughtAs(const std::function<void()>& call) {
    try {
        call();
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// What the library throws reaches the host as its own type and as the standard base the README
// names: a conversion refused (BadAnyCast, a std::bad_any_cast), JSON text that does not parse
// (the JSON library's error, a std::exception) and a graph that cannot be built
// (std::runtime_error).
int catchesThrownTypes() {
    const auto refusedConversion = [] { TSAny::convert<int>(TSAny(std::string("text"))); };
    const auto badJson = [] { TSAnyMap::jsonToMap("{"); };
    const auto unknownNodeType = [] {
        const TSAnyMap graph = TSAnyMap::jsonToMap(R"({"nodes": [{"type": "NoSuchNode", "objectID": "n"}]})");
        Tessaron::createEngine({{"type", TSAny("Manual")}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}});
    };
    if (!caughtAs<BadAnyCast>(refusedConversion) || !caughtAs<std::bad_any_cast>(refusedConversion)) {
        return fail("a refused conversion was not caught as BadAnyCast and std::bad_any_cast");
    }
    if (!caughtAs<std::exception>(badJson)) {
        return fail("JSON text that does not parse was not caught as std::exception");
    }
    if (!caughtAs<std::runtime_error>(unknownNodeType)) {
        return fail("a graph that cannot be built was not caught as std::runtime_error");
    }
    return 0;
}

int runOneBlock(const std::string& temporaryDirectory) {
    auto initialized = Tessaron::initialize({{"tempDirPath", TSAny(temporaryDirectory)}});
    if (initialized.isError()) {
        return fail(initialized.error().message);
    }
    const TSAnyMap engineConfiguration{{"graph", TSAny(TSAnyMap::jsonToMap(passthroughGraph))}};
    auto engine = Tessaron::createEngine({{"type", TSAny("Manual")}, {"configuration", TSAny(engineConfiguration)}});
    if (engine.isError()) {
        return fail(engine.error().message);
    }

    constexpr unsigned int frames = 256;
    std::vector<float> input(frames);
    std::vector<float> output(frames, 1.0f);
    for (unsigned int f = 0; f < frames; ++f) {
        input[f] = static_cast<float>(f) / frames - 0.5f;
    }
    auto processed = Tessaron::callAction(engine.value(), "process",
                                          {{"numChannels", TSAny(1u)},
                                           {"numFrames", TSAny(frames)},
                                           {"sampleRate", TSAny(48000u)},
                                           {"inputBuffer", TSAny(input.data())},
                                           {"outputBuffer", TSAny(output.data())}});
    if (processed.isError()) {
        return fail(processed.error().message);
    }
    if (output != input) {
        return fail("the block came back changed");
    }
    if (catchesThrownTypes() != 0) {
        return 1;
    }
    if (Tessaron::destroyEngine(engine.value()).isError() || Tessaron::deinitialize().isError()) {
        return fail("could not shut down");
    }
    std::printf("consumer: one block of %u frames through engine %s\n", frames, engine.value().c_str());
    return 0;
}

} // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaron-consumer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail("no temporary directory");
    }
    int status = 1;
    try {
        status = runOneBlock(pattern);
    } catch (const std::exception& failure) {
        // Malformed data (here: the graph's JSON text) throws.
        status = fail(failure.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return status;
}
