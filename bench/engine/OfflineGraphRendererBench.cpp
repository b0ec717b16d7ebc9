#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/OfflineGraphRenderer.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/BatchStatistics.h"
#include "support/InitializedSdk.h"
#include "support/TemporaryDirectory.h"
#include "support/WholeProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The offline render against sox on the same job: 60 s of 16-bit stereo at 48 kHz halved in level
// (input -> gain 0.5 -> output) and written as a 16-bit WAV file. Each iteration runs our render
// (in this process, through OfflineGraphRenderer::process) and then `sox in.wav out.wav vol 0.5`
// (a child process, so its time includes starting it), so both see the same machine load. The
// reported time is ours; the counters give the medians of both, their ratio and our speed.
namespace {

using namespace tessaron;

constexpr unsigned int sampleRate = 48000;
constexpr unsigned int seconds = 60;

// The input file and the output paths, in a directory removed at exit.
struct Job {
    Job() {
        constexpr unsigned int frames = seconds * sampleRate;
        std::vector<short int> samples(2 * std::size_t{frames});
        for (unsigned int f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / sampleRate;
            samples[2 * f] = static_cast<short int>(26000.0 * std::sin(6.283185307179586 * 440.0 * t));
            samples[2 * f + 1] = static_cast<short int>(26000.0 * std::sin(6.283185307179586 * 660.0 * t));
        }
        const std::vector<std::uint8_t> bytes = encodeWav(samples, sampleRate, 2);
        if (!FileSystem::writeFile(input, bytes.data(), bytes.size())) {
            throw std::runtime_error("could not write " + input);
        }
    }

    test::TemporaryDirectory directory;
    const std::string input = directory.file("in.wav");
    const std::string ours = directory.file("ours.wav");
    const std::string theirs = directory.file("sox.wav");
};

void offlineRenderAgainstSox(benchmark::State& state) {
    bench::initializeSdk();
    static const Job job;
    const std::unique_ptr<AudioGraph> graph = TessaronObjectFactory::createGraph(
        TSAnyMap::jsonToMap(R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfChannels": 2,
            "nodes": [{"type": "Tessaron.Gain", "objectID": "gain"}],
            "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                            {"sourceNode": "gain", "destinationNode": "outputNode"}]})"),
        nullptr);
    if (graph->getNodeByID("gain")->setValue("gain", TSAny(0.5f)).isError()) {
        state.SkipWithError("the gain node took no gain");
        return;
    }
    OfflineGraphRenderer renderer;
    const std::vector<OfflineGraphRenderer::AudioFile> inputs{OfflineGraphRenderer::AudioFile(job.input)};
    const std::vector<OfflineGraphRenderer::AudioFile> outputs{OfflineGraphRenderer::AudioFile(job.ours)};

    std::vector<double> ourTimes;
    std::vector<double> soxTimes;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Result<void> rendered = renderer.process(*graph, inputs, outputs);
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rendered.isError()) {
            state.SkipWithError(rendered.error().message.c_str());
            return;
        }
        state.SetIterationTime(ours);
        const double sox = bench::wholeProcessSeconds({"sox", job.input, job.theirs, "vol", "0.5"});
        if (sox < 0.0) {
            state.SkipWithError("sox did not run (scripts/install-deps installs it)");
            return;
        }
        ourTimes.push_back(ours);
        soxTimes.push_back(sox);
    }
    const double ours = bench::median(ourTimes);
    const double sox = bench::median(soxTimes);
    state.counters["ours_ms"] = ours * 1000.0;
    state.counters["sox_ms"] = sox * 1000.0;
    state.counters["sox_over_ours"] = ours > 0.0 ? sox / ours : 0.0;
    state.counters["x_realtime"] = ours > 0.0 ? seconds / ours : 0.0;
}
BENCHMARK(offlineRenderAgainstSox)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
