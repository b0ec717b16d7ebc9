/*
 * Tests WAV reading through three paths: WavDecoder::decode over a whole byte array,
 * WavParser::parse over a WavMemoryByteSource, and a WavDecoder opened on a path that reads frames
 * by index. Test files are built chunk by chunk with WavBytes, so each case changes only one field
 * of an otherwise valid file. Accepted cases give the expected rate, channel count and float
 * samples. Refused cases give a substring of the parser's error, which decode must then log after
 * its own message while leaving its outputs untouched. With an environment variable set, every
 * case is also written out as a fuzz seed.
 */
#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavDecoder.h"
#include "tessaron/media/wav/WavMemoryByteSource.h"
#include "tessaron/media/wav/WavParser.h"

#include "support/CapturingLogDestination.h"
#include "support/RampWav.h"
#include "support/TemporaryDirectory.h"
#include "support/WavBytes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::extensibleFmtBody;
using test::fmtBody;
using test::storedDoubles;
using test::storedFloats;
using test::storedPcm;
using test::TemporaryDirectory;
using test::WavBytes;

// One accepted input and its expected rate, channel count and interleaved samples.
struct DecodeCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t sampleRate;
    std::uint32_t channels;
    std::vector<float> samples;
};

std::vector<DecodeCase> decodeCases() {
    // 16-bit PCM is scaled by 1/32768, so -32768 becomes -1.0, 16384 becomes 0.5 and 32767 falls
    // just short of 1.0.
    const std::vector<std::int64_t> pcm16 = {-32768, 32767, 16384, -16384};
    const std::vector<float> pcm16Floats = {-1.0f, 32767.0f / 32768.0f, 0.5f, -0.5f};
    // Worked scalings: 8-bit PCM is unsigned with 128 as zero, so 64 gives (64 - 128) / 128 =
    // -0.5. 24-bit PCM is divided by 8388608 and 32-bit PCM by 2^31, so 1 << 30 gives 0.5. A
    // 64-bit float too large for float (1e300) comes out as FLT_MAX. Rates of 1 and 768000 Hz are
    // accepted.
    return {
        {"pcm8", WavBytes().add("fmt ", fmtBody(1, 1, 8000, 8)).add("data", storedPcm(8, {0, 128, 255, 64})).bytes(),
         8000, 1, {-1.0f, 0.0f, 127.0f / 128.0f, -0.5f}},
        {"pcm16", WavBytes().add("fmt ", fmtBody(1, 2, 44100, 16)).add("data", storedPcm(16, pcm16)).bytes(), 44100,
         2, pcm16Floats},
        {"pcm24",
         WavBytes().add("fmt ", fmtBody(1, 1, 48000, 24)).add("data", storedPcm(24, {-8388608, 8388607, 4194304, -1})).bytes(),
         48000, 1, {-1.0f, 8388607.0f / 8388608.0f, 0.5f, -1.0f / 8388608.0f}},
        {"pcm32",
         WavBytes().add("fmt ", fmtBody(1, 1, 96000, 32)).add("data", storedPcm(32, {INT32_MIN, 1 << 30, -(1 << 29)})).bytes(),
         96000, 1, {-1.0f, 0.5f, -0.25f}},
        {"float32", WavBytes().add("fmt ", fmtBody(3, 2, 22050, 32)).add("data", storedFloats({0.25f, -1.5f, 3.0f, 0.0f})).bytes(),
         22050, 2, {0.25f, -1.5f, 3.0f, 0.0f}},
        {"float64", WavBytes().add("fmt ", fmtBody(3, 1, 768000, 64)).add("data", storedDoubles({0.125, -0.75, 1e300})).bytes(),
         768000, 1, {0.125f, -0.75f, FLT_MAX}},
        {"extensible-pcm16",
         WavBytes().add("fmt ", extensibleFmtBody(1, 2, 44100, 16)).add("data", storedPcm(16, pcm16)).bytes(), 44100, 2,
         pcm16Floats},
        {"extensible-float32",
         WavBytes().add("fmt ", extensibleFmtBody(3, 1, 1, 32)).add("data", storedFloats({-0.5f, 0.75f})).bytes(), 1, 1,
         {-0.5f, 0.75f}},
        {"rf64", WavBytes(true).add("fmt ", extensibleFmtBody(1, 2, 44100, 16)).add("data", storedPcm(16, pcm16)).bytes(),
         44100, 2, pcm16Floats},
        // Unknown chunks (one of odd size, so padded) before, and the data chunk before the fmt chunk.
        {"skipped-chunks",
         WavBytes()
             .add("LIST", {1, 2, 3})
             .add("data", storedPcm(16, {1000, -1000}))
             .add("fact", {0, 0, 0, 0})
             .add("fmt ", fmtBody(1, 1, 16000, 16))
             .bytes(),
         16000, 1, {1000.0f / 32768.0f, -1000.0f / 32768.0f}},
        // An 18-byte fmt chunk (with an empty extension size) and a data chunk ending in half a
        // frame, which is dropped.
        {"fmt-18-partial-frame",
         WavBytes()
             .add("fmt ", [] {
                 // A plain 16-byte fmt body, extended by the two zero bytes below.
                 auto body = fmtBody(1, 2, 8000, 16);
                 body.insert(body.end(), {0, 0});
                 return body;
             }())
             .add("data", storedPcm(16, {100, 200, 300}))
             .bytes(),
         8000, 2, {100.0f / 32768.0f, 200.0f / 32768.0f}},
        {"no-frames", WavBytes().add("fmt ", fmtBody(1, 2, 8000, 16)).add("data", {}).bytes(), 8000, 2, {}},
    };
}

// `reason` only needs to appear within the parser's message, not match it whole.
struct RefusalCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
};

std::vector<RefusalCase> refusalCases() {
    // Four 16-bit samples: two frames of stereo.
    const std::vector<std::uint8_t> data = storedPcm(16, {1, 2, 3, 4});
    // Wraps a fmt body with the same data chunk, so only the fmt chunk differs between rows.
    auto riffOf = [&](std::vector<std::uint8_t> fmt) { return WavBytes().add("fmt ", std::move(fmt)).add("data", data).bytes(); };
    std::vector<std::uint8_t> rf64WithoutDs64 = riffOf(fmtBody(1, 2, 8000, 16));
    // Overwrites the first four bytes with "RF64" (the literal's terminating NUL is not copied),
    // giving an RF64 file with no ds64 chunk.
    std::copy_n("RF64", 4, rf64WithoutDs64.begin());
    std::vector<std::uint8_t> notRiff = riffOf(fmtBody(1, 2, 8000, 16));
    std::copy_n("RIFX", 4, notRiff.begin());
    std::vector<std::uint8_t> notWave = riffOf(fmtBody(1, 2, 8000, 16));
    // Offset 8 holds the form type, after the four-byte id and the four-byte size.
    std::copy_n("AVI ", 4, notWave.begin() + 8);
    std::vector<std::uint8_t> extensibleShort = extensibleFmtBody(1, 2, 8000, 16);
    // Cut to 24 bytes, short of a full extensible fmt body.
    extensibleShort.resize(24);
    // The fifth fmtBody argument is the block align, judging by the block-align rows; a 16-bit
    // stereo frame is 4 bytes, so 0 and 3 are inconsistent. In the truncated and oversized rows,
    // the third add argument declares a chunk size larger than the bytes present.
    return {
        {"adpcm", riffOf(fmtBody(2, 2, 8000, 4, 4)), "Unsupported format tag 2"},
        {"pcm-12-bits", riffOf(fmtBody(1, 2, 8000, 12, 4)), "Unsupported format tag 1 with 12 bits"},
        {"float-16-bits", riffOf(fmtBody(3, 2, 8000, 16)), "Unsupported format tag 3 with 16 bits"},
        {"extensible-short", riffOf(extensibleShort), "extensible fmt chunk is too short"},
        {"extensible-adpcm", riffOf(extensibleFmtBody(2, 2, 8000, 16)), "Unsupported extensible sub-format"},
        {"zero-channels", riffOf(fmtBody(1, 0, 8000, 16, 4)), "Unsupported channel count 0"},
        {"65-channels", riffOf(fmtBody(1, 65, 8000, 16)), "Unsupported channel count 65"},
        {"rate-0", riffOf(fmtBody(1, 2, 0, 16)), "Unsupported sample rate 0"},
        {"rate-768001", riffOf(fmtBody(1, 2, 768001, 16)), "Unsupported sample rate 768001"},
        {"block-align-0", riffOf(fmtBody(1, 2, 8000, 16, 0)), "Inconsistent block align 0"},
        {"block-align-3", riffOf(fmtBody(1, 2, 8000, 16, 3)), "Inconsistent block align 3"},
        {"fmt-too-short", riffOf({1, 0, 2, 0}), "shorter than 16 bytes"},
        {"truncated", WavBytes().add("fmt ", fmtBody(1, 2, 8000, 16)).add("data", data, 12).bytes(),
         "data chunk runs past the end"},
        {"oversized-data", WavBytes().add("fmt ", fmtBody(1, 2, 8000, 16)).add("data", data, 0x7FFFFFF0).bytes(),
         "data chunk runs past the end"},
        {"oversized-chunk", WavBytes().add("LIST", {1, 2}, 0xFFFFFFF0).add("fmt ", fmtBody(1, 2, 8000, 16)).bytes(),
         "A chunk runs past the end"},
        {"no-data", WavBytes().add("fmt ", fmtBody(1, 2, 8000, 16)).bytes(), "No data chunk"},
        {"no-fmt", WavBytes().add("data", data).bytes(), "No fmt chunk"},
        {"rf64-without-ds64", rf64WithoutDs64, "ds64"},
        {"not-riff", notRiff, "Not a RIFF WAVE file"},
        {"not-wave", notWave, "Not a RIFF WAVE file"},
        {"too-short", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, "Too short"},
    };
}

// With TESSARON_WRITE_WAV_SEEDS=<folder>, every case is also written there, as seeds for the
// fuzz corpus.
void writeSeedsIfAsked(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Seeds are written only when the variable is set; otherwise the tests write nothing.
    if (const char* folder = std::getenv("TESSARON_WRITE_WAV_SEEDS")) {
        FileSystem::writeFile(std::string(folder) + "/" + name + ".wav", bytes.data(), bytes.size());
    }
}

TEST(WavDecoder, DecodesEveryAcceptedFormatAndAppendsToWhatTheArrayHolds) {
    for (const DecodeCase& row : decodeCases()) {
        SCOPED_TRACE(row.name);
        writeSeedsIfAsked(row.name, row.bytes);
        // The array starts holding 42, to show that decode appends after what is there rather than
        // replacing it.
        std::vector<float> samples = {42.0f};
        std::uint32_t sampleRate = 0;
        std::uint32_t channels = 0;
        // ASSERT inside the loop ends the whole test at the first row that fails to decode.
        ASSERT_TRUE(WavDecoder::decode(row.bytes, samples, sampleRate, channels));
        EXPECT_EQ(sampleRate, row.sampleRate);
        EXPECT_EQ(channels, row.channels);
        std::vector<float> expected = {42.0f};
        expected.insert(expected.end(), row.samples.begin(), row.samples.end());
        EXPECT_EQ(samples, expected);
    }
}

TEST(WavDecoder, RefusesBrokenAndUnsupportedFilesForTheRightReason) {
    for (const RefusalCase& row : refusalCases()) {
        SCOPED_TRACE(row.name);
        writeSeedsIfAsked("refused-" + row.name, row.bytes);
        const WavMemoryByteSource source(row.bytes.data(), row.bytes.size());
        // The parser is run directly to get its exact message, which decode's log must then
        // repeat.
        const Result<WavStreamInfo> parsed = WavParser::parse(source);
        ASSERT_TRUE(parsed.isError());
        EXPECT_NE(parsed.error().message.find(row.reason), std::string::npos) << parsed.error().message;

        CapturingLogDestination log(LogLevel::Error);
        std::vector<float> samples = {1.0f};
        std::uint32_t sampleRate = 777;
        std::uint32_t channels = 777;
        // On refusal, decode logs a generic line and then the parser message with a "[WavDecoder]
        // " prefix, and leaves the array and both sentinel values (1.0 and 777) unchanged.
        EXPECT_FALSE(WavDecoder::decode(row.bytes, samples, sampleRate, channels));
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"Could not create Wav reader for audio data",
                                                            "[WavDecoder] " + parsed.error().message}));
        EXPECT_EQ(samples, std::vector<float>{1.0f});
        EXPECT_EQ(sampleRate, 777u);
        EXPECT_EQ(channels, 777u);
    }
}

TEST(WavDecoder, StreamsTheSameSamplesAsTheWholeFileDecode) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ramp.wav");
    // More than one 64 KiB read scratch, so reads cross piece boundaries.
    constexpr unsigned int frames = 20011;
    test::writeRampWav(path, 2, frames, 32000);

    WavDecoder decoder(path);
    EXPECT_EQ(decoder.getSampleRate(), 32000u);
    EXPECT_EQ(decoder.getNumberOfChannels(), 2u);
    EXPECT_EQ(decoder.getNumberOfFrames(), frames);
    const std::vector<float> whole = test::rampSamples(2, frames);
    std::vector<float> streamed(2 * frames);
    // The second read starts at frame 10000, which is sample 20000 in the interleaved stereo
    // array, and covers the remaining 10011 frames.
    ASSERT_TRUE(decoder.readFrames(0, streamed.data(), 10000));
    ASSERT_TRUE(decoder.readFrames(10000, streamed.data() + 20000, frames - 10000));
    EXPECT_EQ(streamed, whole);
}

TEST(WavDecoder, ReadsPastTheEndAsZerosAndRefusesAStartAtTheEnd) {
    TemporaryDirectory directory;
    const std::string path = directory.file("short.wav");
    test::writeRampWav(path, 2, 5, 8000);
    WavDecoder decoder(path);

    std::vector<float> out(2 * 10, 9.0f);
    // Ten frames asked for from frame 4 of a 5-frame file: frame 4 arrives as 4 and -4, and the
    // nine frames past the end are zeros, overwriting the 9s.
    ASSERT_TRUE(decoder.readFrames(4, out.data(), 10));
    std::vector<float> expected(2 * 10, 0.0f);
    expected[0] = 4.0f;
    expected[1] = -4.0f;
    EXPECT_EQ(out, expected);

    std::vector<float> untouched(2, 9.0f);
    // A start at frame 5, the frame count, is refused, and nothing is written.
    EXPECT_FALSE(decoder.readFrames(5, untouched.data(), 1));
    EXPECT_EQ(untouched, std::vector<float>(2, 9.0f));
}

TEST(WavDecoder, ConstructorRefusesWhatCannotBeStreamed) {
    TemporaryDirectory directory;
    const std::string garbage = directory.file("garbage.wav");
    // 21 bytes is the literal's length without its terminating NUL.
    FileSystem::writeFile(garbage, reinterpret_cast<const std::uint8_t*>("not a wav file at all"), 21);
    const std::string fifo = directory.file("pipe.wav");
    // Owner read/write only.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A FIFO must be refused without waiting for a writer.
    const struct {
        std::string path;
        bool logs;
    } rows[] = {{directory.file("missing.wav"), false}, {directory.path(), false}, {fifo, false}, {garbage, true}};
    for (const auto& row : rows) {
        CapturingLogDestination log(LogLevel::Error);
        try {
            WavDecoder decoder(row.path);
            ADD_FAILURE() << "opened " << row.path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Path not readable") << row.path;
        }
        EXPECT_EQ(log.contains("Could not create Wav reader for audio data"), row.logs) << row.path;
    }
}

} // namespace
} // namespace tessaron
