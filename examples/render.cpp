#include "ExampleSupport.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/audio/Levels.h"
#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/media/wav/WavDecoder.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/sdk/Tessaron.h"

#include <algorithm>
#include <chrono>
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

// Ten seconds of a stereo test signal at 48 kHz, 16-bit: 440 Hz left and 660 Hz right, rising
// and falling twice a second.
void writeTestSignal(const std::string& path) {
    constexpr unsigned int sampleRate = 48000;
    constexpr unsigned int frames = 10 * sampleRate;
    constexpr double twoPi = 6.283185307179586;
    std::vector<short int> samples(2 * std::size_t{frames});
    for (unsigned int f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / sampleRate;
        const double level = 0.8 * (0.75 + 0.25 * std::sin(twoPi * 2.0 * t));
        samples[2 * f] = static_cast<short int>(32767.0 * level * std::sin(twoPi * 440.0 * t));
        samples[2 * f + 1] = static_cast<short int>(32767.0 * level * std::sin(twoPi * 660.0 * t));
    }
    const std::vector<std::uint8_t> bytes = encodeWav(samples, sampleRate, 2);
    if (!FileSystem::writeFile(path, bytes.data(), bytes.size())) {
        throw std::runtime_error("Could not write the test signal to " + path);
    }
}

// "10.00 s, 2 ch, 48000 Hz, peak -1.9 dBFS" for a WAV file, read piece by piece.
std::string describe(const std::string& path, double& seconds) {
    WavDecoder decoder(path);
    const std::uint32_t rate = decoder.getSampleRate();
    const std::uint32_t channels = decoder.getNumberOfChannels();
    const std::uint32_t frames = decoder.getNumberOfFrames();
    constexpr std::uint32_t pieceFrames = 65536;
    std::vector<float> piece(std::size_t{pieceFrames} * channels);
    float peak = 0.0f;
    for (std::uint32_t start = 0; start < frames; start += pieceFrames) {
        const std::uint32_t count = std::min(pieceFrames, frames - start);
        decoder.readFrames(start, piece.data(), count);
        peak = std::max(peak, peakLevel(piece.data(), count * channels));
    }
    seconds = rate == 0 ? 0.0 : static_cast<double>(frames) / rate;
    char text[128];
    std::snprintf(text, sizeof(text), "%.2f s, %u ch, %u Hz, peak %.1f dBFS", seconds, channels, rate,
                  linearToDB(peak));
    return text;
}

} // namespace

// The main job: renders a WAV file through a graph into another WAV file with the Offline engine,
// as fast as the machine allows, and prints how much faster than real time that was.
//
//   render [graph.json [input.wav]]
//
// Without a graph file it renders the bundled graph; without an input file it generates ten
// seconds of a stereo test signal. The output lands in $TESSARON_RENDER_OUTPUT_DIR (default
// ./rendered) as rendered.wav: that directory is the SDK's output asset directory, the only place
// an engine configuration may write to.
int main(int argc, char** argv) {
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    Logger::setLogLevel(LogLevel::Warning);
    if (argc > 3) {
        std::fprintf(stderr, "usage: %s [graph.json [input.wav]]\n", argv[0]);
        return 2;
    }
    const std::string graphPath = argc > 1 ? argv[1] : TESSARON_RENDER_GRAPH;
    const char* outputSetting = std::getenv("TESSARON_RENDER_OUTPUT_DIR");
    const std::string outputDirectory = std::filesystem::absolute(
        outputSetting != nullptr && *outputSetting != '\0' ? outputSetting : "rendered").string();

    const ScratchDirectory scratch("tessaron-render");
    if (scratch.path.empty()) {
        Logger::error("[render] Could not create a temporary directory");
        return 1;
    }
    try {
        valueOrThrow(Tessaron::initialize(
            {{"tempDirPath", TSAny(scratch.path)}, {"outputAssetsDirPath", TSAny(outputDirectory)}}));
        std::string input;
        if (argc > 2) {
            input = std::filesystem::absolute(argv[2]).string();
        } else {
            input = scratch.path + "/user/test-signal.wav";
            writeTestSignal(input);
        }

        const TSAnyMap configuration{
            {"graph", TSAny(readGraphFile(graphPath))},
            {"inputFiles", TSAny(TSAnyVector{TSAny(TSAnyMap{{"filePath", TSAny(input)}})})},
            {"outputFiles", TSAny(TSAnyVector{TSAny(TSAnyMap{{"filePath", TSAny("@output/rendered.wav")}})})}};
        const std::string engineID =
            valueOrThrow(Tessaron::createEngine({{"type", TSAny("Offline")}, {"configuration", TSAny(configuration)}}));
        std::printf("%s engine %s renders %s\n",
                    TSAny::convert<std::string>(valueOrThrow(Tessaron::getValue(engineID, "type"))).c_str(),
                    engineID.c_str(), graphPath.c_str());

        const auto start = std::chrono::steady_clock::now();
        valueOrThrow(Tessaron::callAction(engineID, "process", TSAnyMap()));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        double inputSeconds = 0.0;
        double outputSeconds = 0.0;
        const std::string output = outputDirectory + "/rendered.wav";
        std::printf("  input   %s: %s\n", input.c_str(), describe(input, inputSeconds).c_str());
        std::printf("  output  %s: %s\n", output.c_str(), describe(output, outputSeconds).c_str());
        std::printf("  rendered in %.3f s: %.0fx real time\n", elapsed, outputSeconds / elapsed);

        valueOrThrow(Tessaron::destroyEngine(engineID));
        valueOrThrow(Tessaron::deinitialize());
    } catch (const std::exception& failure) {
        Logger::error(std::string("[render] ") + failure.what());
        return 1;
    }
    return 0;
}
