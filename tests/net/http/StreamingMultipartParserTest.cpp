/*
 * Checks that the streaming multipart parser produces the same files, errors and directory
 * contents however the request body is cut into pieces. It also checks that the parser stops at
 * the closing boundary, stays stopped after a failure, and removes a half-written part when
 * cancelled or destroyed. `run` feeds each table case into a fresh parser over a temporary
 * directory that already holds an a.wav. It then folds the parse result and the files left on disk
 * into an Outcome, which is compared with the expected one. `wholeBody`, `byteByByte` and five
 * seeds of `randomPieces` cut each body seven ways.
 */
#include "tessaron/net/http/StreamingMultipartParser.h"

#include "tessaron/core/FileSystem.h"

#include "support/MultipartBodyBuilder.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

using test::MultipartBodyBuilder;
using Files = std::map<std::string, std::string>;

// Where the body's pieces are cut: whole, byte by byte, or at random (seeded) places.
using Cuts = std::vector<std::size_t>;

// One cut of the whole size; for an empty body this is {0}, a single empty piece fed as the last.
Cuts wholeBody(std::size_t size) {
    return {size};
}

// One piece per byte; for an empty body the list is empty, and `run` then feeds an empty final
// piece on its own.
Cuts byteByByte(std::size_t size) {
    return Cuts(size, 1);
}

// Sizes are drawn from 1 to 40, and the last is clipped so the pieces sum exactly to size; the
// fixed seed makes the cuts repeat from run to run. For size 50 with draws 30 and 35, the cuts are
// {30, 20}.
Cuts randomPieces(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pieceSize(1, 40);
    Cuts cuts;
    for (std::size_t total = 0; total < size;) {
        // size - total is what is left of the body, so min keeps the last piece from reaching past
        // its end.
        cuts.push_back(std::min(pieceSize(random), size - total));
        total += cuts.back();
    }
    return cuts;
}

struct Outcome {
    // Each saved file as "field|filename|contentType|savedName|size", so one string compares all
    // five.
    std::vector<std::string> files;
    std::string error;
    bool rejectedPart = false;
    // What feed answered, piece by piece, stopping after the first false.
    bool stoppedEarly = false;
    // Name and content of every file left in the directory after the run, the pre-seeded a.wav
    // included.
    Files written;

    // stoppedEarly is left out of equality; the test compares it in an EXPECT_EQ of its own.
    bool operator==(const Outcome& other) const {
        return files == other.files && error == other.error && rejectedPart == other.rejectedPart &&
               written == other.written;
    }
};

// Prints an Outcome when a comparison fails; written files show only their sizes, not their
// contents.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << "error '" << outcome.error << "'" << (outcome.rejectedPart ? " (rejected part)" : "") << "; files:";
    for (const std::string& file : outcome.files) {
        out << " [" << file << "]";
    }
    out << "; written:";
    for (const auto& [name, content] : outcome.written) {
        out << " " << name << "(" << content.size() << ")";
    }
    return out;
}

// Every parser here uses boundary "XyZ" and a 64-byte file limit, so a 64-byte part is accepted
// and a 65-byte one fails.
MultipartParserConfig configFor(const std::string& directory) {
    MultipartParserConfig config;
    config.targetDirectory = directory;
    config.boundary = "XyZ";
    config.maxFileSize = 64;
    return config;
}

// Feeds the body as the connection would and describes what came of it.
Outcome run(const std::string& body, const Cuts& cuts) {
    test::TemporaryDirectory directory;
    // An existing a.wav holding "old" pushes uploads named a.wav to a_1.wav and a_2.wav, and lets
    // each case check that it is left untouched.
    FileSystem::writeFile(directory.file("a.wav"), reinterpret_cast<const uint8_t*>("old"), 3);
    StreamingMultipartParser parser(configFor(directory.path()));
    Outcome outcome;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::vector<std::uint8_t> piece(body.begin() + offset, body.begin() + offset + cuts[i]);
        offset += cuts[i];
        // Only the last piece is flagged as final; once feed answers false, no further pieces are
        // given.
        if (!parser.feed(piece, i + 1 == cuts.size())) {
            outcome.stoppedEarly = true;
            break;
        }
    }
    // With no cuts (an empty body cut byte by byte or at random) the loop never runs, so one empty
    // final feed ends the body.
    if (cuts.empty()) {
        parser.feed({}, true);
    }
    const MultipartParseResult result = parser.getResult();
    for (const UploadedFile& file : result.files) {
        outcome.files.push_back(file.fieldName + "|" + file.filename + "|" + file.contentType + "|" + file.savedName +
                                "|" + std::to_string(file.size));
    }
    // A failed result must carry error text, and must fail exactly when feed answered false.
    EXPECT_EQ(result.failed, !result.error.empty());
    EXPECT_EQ(result.failed, outcome.stoppedEarly);
    outcome.error = result.error;
    outcome.rejectedPart = result.rejectedPart;
    outcome.written = test::filesIn(directory.path());
    return outcome;
}

// Builds a header block of exactly length bytes: the Content-Disposition line plus an X-Pad header
// filled with 'p'. length must be at least start.size().
std::string headerBlockOf(std::size_t length) {
    const std::string start = "Content-Disposition: form-data; name=\"f\"; filename=\"h.wav\"\r\nX-Pad: ";
    return start + std::string(length - start.size(), 'p');
}

struct BodyCase {
    std::string name;
    std::string body;
    Outcome expected;
};

// In the first case, the near-delimiters "--Xy" and "-XyZ" inside the content must not end a part.
// A part with an empty filename is skipped, "../empty.txt" is stored as empty.txt, and the two
// a.wav uploads get counted names.
std::vector<BodyCase> bodyCases() {
    // Files sent without a content type are reported with this type.
    const std::string octet = "application/octet-stream";
    return {
        {"files, fields, preamble and epilogue",
         MultipartBodyBuilder("XyZ")
             .addRaw("preamble --Xy\r\n")
             .addFile("take", "a.wav", "first", "audio/wav")
             .addField("title", "a --Xy field")
             .addFile("take", "a.wav", "x\r\n--Xy\r\n-XyZ\r\n", "")
             .addRaw("--XyZ\r\nContent-Disposition: form-data; name=\"e\"; filename=\"\"\r\n\r\nskipped\r\n")
             .addFile("f", "../empty.txt", "")
             .text() +
             "epilogue",
         {{"take|a.wav|audio/wav|a_1.wav|5", "take|a.wav|" + octet + "|a_2.wav|15",
           "f|../empty.txt|" + octet + "|empty.txt|0"},
          "",
          false,
          false,
          {{"a.wav", "old"}, {"a_1.wav", "first"}, {"a_2.wav", "x\r\n--Xy\r\n-XyZ\r\n"}, {"empty.txt", ""}}}},
        {"a last part without its delimiter is incomplete and dropped",
         MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "cut").withoutClosingBoundary().text(),
         {{}, "", false, false, {{"a.wav", "old"}}}},
        {"a closing boundary cut after its first dash",
         MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").withoutClosingBoundary().text() + "--XyZ-",
         {{"f|b.wav|" + octet + "|b.wav|1"}, "", false, false, {{"a.wav", "old"}, {"b.wav", "b"}}}},
        {"a part over the size limit stops the upload and is removed",
         MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addFile("f", "c.wav", std::string(65, 'c')).text(),
         {{"f|b.wav|" + octet + "|b.wav|1"},
          "File exceeds maximum upload size",
          false,
          true,
          {{"a.wav", "old"}, {"b.wav", "b"}}}},
        {"a part exactly at the size limit",
         MultipartBodyBuilder("XyZ").addFile("f", "c.wav", std::string(64, 'c')).text(),
         {{"f|c.wav|" + octet + "|c.wav|64"}, "", false, false, {{"a.wav", "old"}, {"c.wav", std::string(64, 'c')}}}},
        {"a header block at its limit",
         "--XyZ\r\n" + headerBlockOf(maxPartHeaderBlockSize) + "\r\n\r\nh\r\n--XyZ--",
         {{"f|h.wav|" + octet + "|h.wav|1"}, "", false, false, {{"a.wav", "old"}, {"h.wav", "h"}}}},
        {"a header block one byte over its limit",
         "--XyZ\r\n" + headerBlockOf(maxPartHeaderBlockSize + 1) + "\r\n\r\nh\r\n--XyZ--",
         {{}, "Part header block exceeds 16384 bytes", true, true, {{"a.wav", "old"}}}},
        {"a header block over its limit that never ends",
         "--XyZ\r\n" + headerBlockOf(maxPartHeaderBlockSize + 4),
         {{}, "Part header block exceeds 16384 bytes", true, true, {{"a.wav", "old"}}}},
        {"an unusable file name",
         MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addFile("f", "up/..", "x").text(),
         {{"f|b.wav|" + octet + "|b.wav|1"},
          "Failed to create file: " + std::string("<dir>/.."),
          true,
          true,
          {{"a.wav", "old"}, {"b.wav", "b"}}}},
        {"a part without headers is a field",
         "--XyZ\r\n\r\nvalue\r\n" + MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").text(),
         {{"f|b.wav|" + octet + "|b.wav|1"}, "", false, false, {{"a.wav", "old"}, {"b.wav", "b"}}}},
        {"no boundary at all", "just text", {{}, "", false, false, {{"a.wav", "old"}}}},
        {"an empty body", "", {{}, "", false, false, {{"a.wav", "old"}}}},
    };
}

// Each case is run whole, byte by byte and in five seeded random cuttings, and every run must give
// the case's expected Outcome.
TEST(StreamingMultipartParser, FilesAndResultsDoNotDependOnWhereTheBodyIsCut) {
    for (const BodyCase& c : bodyCases()) {
        std::vector<std::pair<std::string, Cuts>> cutsList = {{"whole", wholeBody(c.body.size())},
                                                              {"byte by byte", byteByByte(c.body.size())}};
        for (unsigned seed = 1; seed <= 5; ++seed) {
            cutsList.push_back({"random pieces " + std::to_string(seed), randomPieces(c.body.size(), seed)});
        }
        for (const auto& [how, cuts] : cutsList) {
            Outcome outcome = run(c.body, cuts);
            // Error texts name the temporary directory of the run.
            const std::size_t directoryEnd = outcome.error.rfind('/');
            // Everything before the last '/' of the path is replaced, so "Failed to create file:
            // /tmp/d1/.." becomes "Failed to create file: <dir>/..", and runs in different
            // directories compare equal.
            if (outcome.error.rfind("Failed to create file: /", 0) == 0 && directoryEnd != std::string::npos) {
                outcome.error = "Failed to create file: <dir>" + outcome.error.substr(directoryEnd);
            }
            EXPECT_EQ(outcome, c.expected) << c.name << ", fed " << how;
            EXPECT_EQ(outcome.stoppedEarly, c.expected.stoppedEarly) << c.name << ", fed " << how;
        }
    }
}

TEST(StreamingMultipartParser, EndsAtTheClosingBoundaryAndStaysStoppedAfterAFailure) {
    test::TemporaryDirectory directory;
    const std::string body = MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").text();
    StreamingMultipartParser finished(configFor(directory.path()));
    // A complete body in a non-final feed is enough to reach Done.
    EXPECT_TRUE(finished.feed(std::vector<std::uint8_t>(body.begin(), body.end()), false));
    EXPECT_EQ(finished.getState(), MultipartState::Done);
    // Feeding again after Done still answers true but adds no second file.
    EXPECT_TRUE(finished.feed(std::vector<std::uint8_t>(body.begin(), body.end()), true));
    EXPECT_EQ(finished.getResult().files.size(), 1U);

    const std::string tooLarge = MultipartBodyBuilder("XyZ").addFile("f", "c.wav", std::string(65, 'c')).text();
    StreamingMultipartParser failed(configFor(directory.path()));
    // The 65-byte part breaks the limit, so feed answers false and the state turns to Error.
    EXPECT_FALSE(failed.feed(std::vector<std::uint8_t>(tooLarge.begin(), tooLarge.end()), false));
    EXPECT_EQ(failed.getState(), MultipartState::Error);
    // After a failure every later feed answers false, even a well-formed final body.
    EXPECT_FALSE(failed.feed(std::vector<std::uint8_t>(body.begin(), body.end()), true));
    EXPECT_EQ(failed.getResult().files.size(), 0U);
    // Only the first parser's b.wav remains; the oversized c.wav was removed.
    EXPECT_EQ(test::filesIn(directory.path()), (Files{{"b.wav", "b"}}));
}

// A part whose body has begun but has no delimiter yet exists on disk while the parser is in Body.
// Destroying the parser or calling cancel removes that file, and cancel also sets the error
// "Upload cancelled".
TEST(StreamingMultipartParser, APartCutOffIsRemovedWhenTheParserIsCancelledOrDropped) {
    test::TemporaryDirectory directory;
    // 40 bytes fit the 64-byte limit and no delimiter follows, so the parser stays inside the
    // part's body.
    const std::string start = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.wav\"\r\n\r\n" +
                              std::string(40, 'b');
    {
        StreamingMultipartParser dropped(configFor(directory.path()));
        EXPECT_TRUE(dropped.feed(std::vector<std::uint8_t>(start.begin(), start.end()), false));
        EXPECT_EQ(dropped.getState(), MultipartState::Body);
        // The partly written file already exists while the part is open.
        EXPECT_EQ(FileSystem::listDirectory(directory.path(), true).size(), 1U);
    }
    // Leaving the scope destroyed the parser, and with it the unfinished file.
    EXPECT_TRUE(FileSystem::listDirectory(directory.path(), true).empty());

    StreamingMultipartParser cancelled(configFor(directory.path()));
    EXPECT_TRUE(cancelled.feed(std::vector<std::uint8_t>(start.begin(), start.end()), false));
    cancelled.cancel();
    EXPECT_TRUE(FileSystem::listDirectory(directory.path(), true).empty());
    EXPECT_EQ(cancelled.getResult().error, "Upload cancelled");
    // A cancelled parser refuses any further input.
    EXPECT_FALSE(cancelled.feed({}, true));
}

} // namespace
} // namespace tessaron::http
