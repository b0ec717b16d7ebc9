// A host of its own: initialises Tessaron with a private temporary directory, creates a Manual
// engine whose graph passes its input straight to its output, runs one block through it and
// checks that the block came back unchanged.
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
