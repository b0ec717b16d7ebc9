#include "ExampleSupport.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/audio/Levels.h"
#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tessaron;

using example::ScratchDirectory;
using example::readGraphFile;
using example::valueOrThrow;

float peakDB(const std::vector<float>& samples) {
    return linearToDB(peakLevel(samples.data(), static_cast<unsigned int>(samples.size())));
}

// Pushes ten blocks of a stereo test signal (440 Hz left, 660 Hz right at half the level, both
// fading in) through the engine and prints each block's peak levels.
void runBlocks(const std::string& engineID) {
    constexpr unsigned int channels = 2;
    constexpr unsigned int frames = 480;
    constexpr unsigned int sampleRate = 48000;
    constexpr unsigned int blocks = 10;
    constexpr double twoPi = 6.283185307179586;

    std::vector<std::vector<float>> input(channels, std::vector<float>(frames));
    std::vector<std::vector<float>> output(channels, std::vector<float>(frames));
    float* inputChannels[channels] = {input[0].data(), input[1].data()};
    float* outputChannels[channels] = {output[0].data(), output[1].data()};
    // Built once: the engine reads the samples through the pointers at every block. Planar blocks
    // pass their array of channel pointers as the pointer value.
    const TSAnyMap params{{"numChannels", TSAny(channels)},
                          {"numFrames", TSAny(frames)},
                          {"sampleRate", TSAny(sampleRate)},
                          {"inputBuffer", TSAny(reinterpret_cast<float*>(inputChannels))},
                          {"outputBuffer", TSAny(reinterpret_cast<float*>(outputChannels))}};

    std::printf("block   in L    in R   out L   out R  (peak dBFS)\n");
    for (unsigned int block = 0; block < blocks; ++block) {
        const double level = (block + 1.0) / blocks;
        for (unsigned int f = 0; f < frames; ++f) {
            const double t = static_cast<double>(block * frames + f) / sampleRate;
            input[0][f] = static_cast<float>(level * std::sin(twoPi * 440.0 * t));
            input[1][f] = static_cast<float>(0.5 * level * std::sin(twoPi * 660.0 * t));
        }
        valueOrThrow(Tessaron::callAction(engineID, "process", params));
        std::printf("%5u %6.1f  %6.1f  %6.1f  %6.1f\n", block + 1, peakDB(input[0]), peakDB(input[1]),
                    peakDB(output[0]), peakDB(output[1]));
    }
}

} // namespace

// A small host: initialises the SDK with a temporary directory, creates a Manual engine from a
// graph JSON file (the bundled passthrough graph unless a path is given) and pushes a generated
// test signal through it block by block, printing the levels that go in and come out.
int main(int argc, char** argv) {
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [graph.json]\n", argv[0]);
        return 2;
    }
    const std::string graphPath = argc > 1 ? argv[1] : TESSARON_EXAMPLE_GRAPH;

    const ScratchDirectory scratch("tessaron-host");
    if (scratch.path.empty()) {
        Logger::error("[host] Could not create a temporary directory");
        return 1;
    }
    try {
        valueOrThrow(Tessaron::initialize({{"tempDirPath", TSAny(scratch.path)}}));
        const TSAnyMap graph = readGraphFile(graphPath);
        const std::string engineID = valueOrThrow(Tessaron::createEngine(
            {{"type", TSAny("Manual")}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}}));
        // The engine drops a graph it cannot build; it then answers "Audio graph is not set.".
        const Result<TSAny> graphID = Tessaron::getValue(engineID, "graph");
        if (graphID.isError()) {
            throw std::runtime_error("Could not build a graph from " + graphPath + ": " + graphID.error().message);
        }
        std::printf("%s engine %s runs graph %s from %s\n",
                    TSAny::convert<std::string>(valueOrThrow(Tessaron::getValue(engineID, "type"))).c_str(),
                    engineID.c_str(), TSAny::convert<std::string>(graphID.value()).c_str(), graphPath.c_str());
        runBlocks(engineID);
        valueOrThrow(Tessaron::destroyEngine(engineID));
        valueOrThrow(Tessaron::deinitialize());
    } catch (const std::exception& failure) {
        Logger::error(std::string("[host] ") + failure.what());
        return 1;
    }
    return 0;
}
