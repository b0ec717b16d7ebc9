// Every writer that puts a file at a named path, failing part way (a full disk, made by a
// file-size limit): the earlier file of that name keeps every byte and nothing new is left.

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/OfflineGraphRenderer.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/media/wav/WavEncoder.h"
#include "tessaron/media/wav/WavHeader.h"
#include "tessaron/nodes/media/RecorderNode.h"

#include "support/DiagnosticRecorderGraph.h"
#include "support/FileSizeLimit.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/RecordedSignal.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// gtest takes ownership of the environment; the pointer is kept only so the registration runs
// during static initialisation.
[[maybe_unused]] const auto* const pendingFileWritersTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The recorders spool 4 bytes a sample before they write 2: a recording this short keeps its
// spool (96 bytes) under every limit below, so the limit strikes the file being written.
constexpr std::uint32_t recordedFrames = 24;

// Pairs a label for SCOPED_TRACE with the file name to check and a callable that writes into a
// directory. The callable answers true only when the whole file was written.
struct Writer {
    const char* name;
    // The file the writer puts in the directory.
    std::string fileName;
    // Each call must produce the same bytes every time, because the final step compares the output
    // with the first complete write.
    std::function<bool(const std::string& directory)> write;
};

// Fills 4800 samples with a fixed ramp, encodes them with encodeWav and writes them through
// FileSystem::writeFile, so its result is writeFile's.
bool writeEncodedWav(const std::string& directory) {
    std::vector<short int> samples(4800);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<short int>(i * 13);
    }
    const std::vector<std::uint8_t> bytes = encodeWav(samples, 48000, 2);
    return FileSystem::writeFile(directory + "/encoded.wav", bytes.data(), bytes.size());
}

// Feeds one block of recordedFrames mono frames at 48000 to a RecorderNode in non-realtime mode,
// then stop writes recording.wav. A refused format or mode answers false, so the test's ASSERT
// catches it.
bool recordAndStop(const std::string& directory) {
    RecorderNode recorder(48000, 1);
    AudioBusFormat format(48000, 1, recordedFrames);
    if (!recorder.setBusFormat(format) || !recorder.setIsRealtime(false)) {
        return false;
    }
    recorder.start();
    test::PlanarBlock block(1, recordedFrames, 48000);
    // The signal is fixed, so repeated recordings give identical files.
    test::fillRecordedSignal(block, 0);
    AudioBus bus(&block.buffer);
    recorder.consume(bus);
    return recorder.stop(directory + "/recording.wav", Codec::Wav);
}

// The test expects the file "session_mic.wav", so save joins the prefix and the input's name
// "mic". runBlock must succeed before save is tried.
bool saveTap(const std::string& directory) {
    test::DiagnosticRecorderGraph rig(1, "mic");
    return rig.runBlock(2, 2400, 48000) && rig.recorder.save(directory + "/session", Codec::Wav, false);
}

bool render(const std::string& directory, const std::string& input) {
    // A graph with one input wired straight to one output, so the render copies the input file to
    // render.wav.
    const auto graph = TessaronObjectFactory::createGraph(TSAnyMap::jsonToMap(R"({"numberOfInputs": 1,
        "numberOfOutputs": 1, "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"),
                                                          nullptr);
    OfflineGraphRenderer renderer;
    const std::string output = directory + "/render.wav";
    const Result<void> rendered = renderer.process(*graph, {OfflineGraphRenderer::AudioFile(input, Codec::Wav, 1)},
                                                   {OfflineGraphRenderer::AudioFile(output, Codec::Wav, 1)});
    // A failed render is accepted only with this exact message, which carries the system's
    // file-too-large text. Any other failure is still reported, even though the function then
    // returns false.
    EXPECT_TRUE(rendered.isSuccess() ||
                rendered.error().message == "Could not write output file: " + output + ": could not write the file: File too large")
        << rendered.error().message;
    return rendered.isSuccess();
}

// Sorted so the comparison with a one-name vector does not depend on listing order; it shows that
// nothing besides the target is left behind.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names = FileSystem::listDirectory(directory, true);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PendingFileWriters, AWriteThatFailsPartWayKeepsTheEarlierFileByteForByte) {
    test::TemporaryDirectory inputs;
    // The input sits in its own directory so it never shows up among the entries checked below.
    const std::string input = inputs.file("in.wav");
    test::writeRecordedSignalWav(input, 1, recordedFrames, 48000);

    const Writer writers[] = {
        {"encoded WAV by path", "encoded.wav", writeEncodedWav},
        {"recorder", "recording.wav", recordAndStop},
        {"diagnostic tap", "session_mic.wav", saveTap},
        {"offline render", "render.wav", [&](const std::string& directory) { return render(directory, input); }},
    };
    // 3000 bytes of a fixed pattern, put back before each limited write so the check can demand
    // them byte for byte.
    std::vector<std::uint8_t> earlier(3000);
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        earlier[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }

    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // Each writer gets a fresh directory.
        test::TemporaryDirectory directory;
        const std::string target = directory.file(writer.fileName);
        // The complete file, for its size and for the last step.
        ASSERT_TRUE(writer.write(directory.path()));
        const std::vector<std::uint8_t> complete = FileSystem::readFile(target);
        // Keeps the three limits distinct and below the full size. At the smallest file allowed,
        // wavHeaderSize + 3 bytes, the middle limit is wavHeaderSize + 1 and the last one
        // wavHeaderSize + 2.
        ASSERT_GT(complete.size(), std::size_t{wavHeaderSize} + 2);

        const struct {
            const char* point;
            std::size_t limit;
        } points[] = {
            {"in the header", wavHeaderSize - 4},
            {"in the middle", (wavHeaderSize + complete.size()) / 2},
            {"at the last byte", complete.size() - 1},
        };
        for (const auto& point : points) {
            SCOPED_TRACE(point.point);
            // Runs without a limit, so each point starts from the same file whatever the previous
            // attempt did.
            ASSERT_TRUE(FileSystem::writeFile(target, earlier.data(), earlier.size()));
            bool written = true;
            {
                // The limit lives only in this block. The 3000-byte restore at the next point and
                // the final write must run unlimited, since the header limit is far smaller.
                const test::FileSizeLimit limit(point.limit);
                written = writer.write(directory.path());
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(FileSystem::readFile(target), earlier);
            EXPECT_EQ(entriesOf(directory.path()), std::vector<std::string>{writer.fileName});
        }

        // Without the limit the new file takes the name.
        ASSERT_TRUE(writer.write(directory.path()));
        // Matching the first complete write also shows that the failed attempts left no state that
        // changes later output.
        EXPECT_EQ(FileSystem::readFile(target), complete);
        EXPECT_EQ(entriesOf(directory.path()), std::vector<std::string>{writer.fileName});
    }
}

} // namespace
} // namespace tessaron
