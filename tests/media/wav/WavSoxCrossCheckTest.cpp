// Our WAV files read by an independent implementation (sox), and sox's files read by us.
#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavDecoder.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/CapturingLogDestination.h"
#include "support/Sox.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::sox;
using test::soxSamples;
using test::TemporaryDirectory;

// Decodes the file at path with our WavDecoder, filling rate and channels through the references.
// A failed decode is recorded as a non-fatal expectation naming the path. The vector is still
// returned, so the caller's size check reports the mismatch.
std::vector<float> ourSamples(const std::string& path, std::uint32_t& rate, std::uint32_t& channels) {
    std::vector<float> samples;
    EXPECT_TRUE(WavDecoder::decode(FileSystem::readFile(path), samples, rate, channels)) << path;
    return samples;
}

// sox holds samples as 32-bit integers, so floats come back within 2^-31 (plus float rounding).
void expectSameSignal(const std::vector<float>& ours, const std::vector<float>& theirs) {
    // Lengths are compared first, so the element loop never reads past either vector. The lower
    // bound of more than 100 samples keeps two empty or near-empty decodes from passing by
    // matching each other.
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_GT(ours.size(), 100u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // ASSERT stops at the first differing sample, so one bad file reports one index rather
        // than thousands. The 1e-7 tolerance sits well above the 2^-31 step, which is about
        // 4.7e-10.
        ASSERT_NEAR(ours[i], theirs[i], 1e-7f) << "sample " << i;
    }
}

TEST(WavSoxCrossCheck, SoxReadsOurFilesAsWeWroteThem) {
    TemporaryDirectory directory;
    std::vector<float> floats;
    std::vector<short int> shorts;
    // Builds 3000 input values. The floats are a 0.9-amplitude sine, inside [-1, 1]. The shorts
    // step by 21 from -32000, so i = 2999 gives 30979, still within the 16-bit signed range.
    for (int i = 0; i < 3000; ++i) {
        floats.push_back(std::sin(0.01f * static_cast<float>(i)) * 0.9f);
        shorts.push_back(static_cast<short int>(i * 21 - 32000));
    }
    // Each row pairs bytes from encodeWav with three fields that sox's --i summary must show:
    // channel count, sample rate and encoding name.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* channels;
        const char* rate;
        const char* encoding;
    } rows[] = {
        {"pcm16-stereo.wav", encodeWav(shorts, 44100, 2), "2", "44100", "16-bit Signed Integer PCM"},
        {"float-mono.wav", encodeWav(floats, 48000, 1), "1", "48000", "32-bit Floating Point PCM"},
        {"float-3ch.wav", encodeWav(floats, 96000, 3), "3", "96000", "32-bit Floating Point PCM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = directory.file(row.name);
        ASSERT_TRUE(FileSystem::writeFile(path, row.bytes.data(), row.bytes.size()));
        // The searches include the padded label text, so a matching digit elsewhere in the summary
        // cannot satisfy the channel or rate check.
        const std::string info = sox({"--i", path});
        EXPECT_NE(info.find(std::string("Channels       : ") + row.channels), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Sample Rate    : ") + row.rate), std::string::npos) << info;
        EXPECT_NE(info.find(row.encoding), std::string::npos) << info;

        // Here rate and channels are only outputs of the decode and are not compared, because the
        // --i checks above already cover them.
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        // The same file is decoded twice, once by our decoder and once through sox via soxSamples,
        // and the two float signals are compared sample by sample.
        expectSameSignal(ourSamples(path, rate, channels), soxSamples(directory, path));
    }
}

TEST(WavSoxCrossCheck, WeReadSoxFilesAsSoxReadsThem) {
    TemporaryDirectory directory;
    // 8-bit WAV is unsigned; more than two channels or 24 bits make sox write the extensible
    // format; float files carry a "fact" chunk we skip.
    const struct {
        const char* name;
        const char* bits;
        const char* encoding;
        std::uint32_t rate;
        std::uint32_t channels;
    } rows[] = {
        {"u8.wav", "8", "unsigned-integer", 8000, 1},
        {"s16.wav", "16", "signed-integer", 44100, 2},
        {"s24.wav", "24", "signed-integer", 48000, 2},
        {"s32.wav", "32", "signed-integer", 96000, 1},
        {"f32.wav", "32", "floating-point", 22050, 2},
        {"f64.wav", "64", "floating-point", 16000, 1},
        {"s24-4ch.wav", "24", "signed-integer", 32000, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = directory.file(row.name);
        // sox -n takes a null input, and the synth effect generates 0.05 s from the listed
        // waveforms. At 8000 Hz that is 400 samples per channel, above the more-than-100 floor in
        // expectSameSignal.
        sox({"-n", "-r", std::to_string(row.rate), "-c", std::to_string(row.channels), "-b", row.bits, "-e", row.encoding,
             path, "synth", "0.05", "sine", "440", "sine", "660", "square", "110", "sine", "1000"});
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        const std::vector<float> ours = ourSamples(path, rate, channels);
        // Unlike the first test, rate and channel count are checked here against what sox was told
        // to write.
        EXPECT_EQ(rate, row.rate);
        EXPECT_EQ(channels, row.channels);
        expectSameSignal(ours, soxSamples(directory, path));
    }
}

// Readable files in encodings we do not decode: the refusal keeps its texts and logs the format.
TEST(WavSoxCrossCheck, SoxFilesWeDoNotDecodeAreRefusedNamingTheirFormat) {
    TemporaryDirectory directory;
    const struct {
        const char* name;
        std::vector<std::string> encoding;
        const char* reason;
    } rows[] = {
        {"alaw.wav", {"-e", "a-law", "-b", "8"}, "Unsupported format tag 6 with 8 bits."},
        {"ulaw.wav", {"-e", "u-law", "-b", "8"}, "Unsupported format tag 7 with 8 bits."},
        {"ms-adpcm.wav", {"-e", "ms-adpcm"}, "Unsupported format tag 2 with 4 bits."},
        {"ima-adpcm.wav", {"-e", "ima-adpcm"}, "Unsupported format tag 17 with 4 bits."},
        {"gsm.wav", {"-e", "gsm-full-rate"}, "Unsupported format tag 49 with 0 bits."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = directory.file(row.name);
        // Every refused file is 8 kHz mono. The row's encoding flags are spliced in after the rate
        // and channel options and before the output path, so sox applies all of them to that
        // output file.
        std::vector<std::string> arguments = {"-n", "-r", "8000", "-c", "1"};
        arguments.insert(arguments.end(), row.encoding.begin(), row.encoding.end());
        arguments.insert(arguments.end(), {path, "synth", "0.05", "sine", "440"});
        sox(arguments);

        // Captures error-level log messages only while this object lives, so each row sees just
        // the messages from its own decode attempt.
        test::CapturingLogDestination log(LogLevel::Error);
        try {
            // Constructing the decoder from a path must throw. Reaching the next line means the
            // file was decoded, which fails the row.
            WavDecoder decoder(path);
            ADD_FAILURE() << "decoded";
        } catch (const std::runtime_error& error) {
            // The thrown text is generic; the format tag and bit count appear only in the second
            // logged message.
            EXPECT_STREQ(error.what(), "Path not readable");
        }
        // Exactly two messages must appear, in this order: the generic reader message, then the
        // decoder's own line naming the path, format tag and bits per sample.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"Could not create Wav reader for audio data",
                                                            "[WavDecoder] " + path + ": " + row.reason}));
    }
}

} // namespace
} // namespace tessaron
