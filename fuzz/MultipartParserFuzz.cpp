// A multipart body from a client through the streaming upload parser, fed whole, in pieces of
// sizes the first input byte sets and in two pieces cut where it says, and through the one-pass
// parser. Every feeding must save the same files with the same results, the one-pass parser the
// same parts, names and bytes whenever neither failed, and no temporary file may be left behind.
#include "tessaron/net/http/MultipartBody.h"
#include "tessaron/net/http/StreamingMultipartParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tessaron::http;

const fs::path& scratch() {
    static const fs::path base = [] {
        std::string pattern = (fs::temp_directory_path() / "tessaron-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    // Registered after base exists, so it runs before base is destroyed.
    static const int removal = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch(), ignored);
    });
    (void)removal;
    return base;
}

std::string freshDirectory(const std::string& name) {
    const fs::path directory = scratch() / name;
    fs::remove_all(directory);
    fs::create_directory(directory);
    return directory.string();
}

// Every entry, name to content; temporary files would show here too.
std::map<std::string, std::string> contentsOf(const std::string& directory) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        contents[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return contents;
}

std::string describe(const MultipartParseResult& result, const std::string& directory) {
    std::string text = (result.failed ? "failed " : "ok ") + std::to_string(result.rejectedPart) + " ";
    std::string error = result.error;
    const std::size_t at = error.find(directory);
    if (at != std::string::npos) {
        error.replace(at, directory.size(), "<dir>");
    }
    text += error + "\n";
    for (const UploadedFile& file : result.files) {
        text += file.fieldName + "|" + file.filename + "|" + file.contentType + "|" + file.savedName + "|" +
                std::to_string(file.size) + "|" + std::to_string(file.success) + "|" + file.error + "\n";
    }
    return text;
}

MultipartParserConfig configFor(const std::string& directory) {
    MultipartParserConfig config;
    config.targetDirectory = directory;
    config.boundary = "XyZ";
    config.maxFileSize = 256;
    return config;
}

// Nothing but the saved files may be left: no temporary or half-written file.
void expectOnlySaved(const std::map<std::string, std::string>& entries, const std::vector<UploadedFile>& files) {
    std::size_t saved = 0;
    for (const UploadedFile& file : files) {
        if (file.success && entries.count(file.savedName) == 0) {
            std::abort();
        }
        saved += file.success ? 1 : 0;
    }
    if (entries.size() != saved) {
        std::abort();
    }
}

std::string describe(const std::vector<UploadedFile>& files) {
    std::string text;
    for (const UploadedFile& file : files) {
        text += file.fieldName + "|" + file.filename + "|" + file.contentType + "|" + file.savedName + "|" +
                std::to_string(file.size) + "\n";
    }
    return text;
}

struct Run {
    std::string result;
    std::string parts;
    bool failed = false;
    std::map<std::string, std::string> files;
};

// Piece sizes from 1 to pieceLimit, varying along the body; 0 feeds it whole; a cut feeds two
// pieces, the first of that size.
struct Feeding {
    std::size_t pieceLimit = 0;
    std::size_t cut = 0;
    bool twoPieces = false;
};

Run feedStreaming(const std::vector<std::uint8_t>& body, const Feeding& feeding, const std::string& name) {
    const std::string directory = freshDirectory(name);
    Run run;
    std::vector<UploadedFile> files;
    {
        StreamingMultipartParser parser(configFor(directory));
        std::size_t offset = 0;
        std::size_t step = 0;
        const std::size_t pieceLimit = feeding.pieceLimit;
        do {
            const std::size_t remaining = body.size() - offset;
            std::size_t size =
                pieceLimit == 0 ? remaining : std::min(remaining, 1 + (offset * 7 + step * 13) % pieceLimit);
            if (feeding.twoPieces) {
                size = step == 0 ? feeding.cut : remaining;
            }
            ++step;
            const std::vector<std::uint8_t> piece(body.begin() + offset, body.begin() + offset + size);
            offset += size;
            if (!parser.feed(piece, offset == body.size())) {
                break;
            }
        } while (offset < body.size());
        run.result = describe(parser.getResult(), directory);
        run.failed = parser.getResult().failed;
        files = parser.getResult().files;
        run.parts = describe(files);
    }
    run.files = contentsOf(directory);
    expectOnlySaved(run.files, files);
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<std::uint8_t> body(data + 1, data + size);

    const Run whole = feedStreaming(body, Feeding{}, "whole");
    const Run pieces = feedStreaming(body, Feeding{1 + data[0] % 64U, 0, false}, "pieces");
    const Run halves = feedStreaming(body, Feeding{0, data[0] * body.size() / 255, true}, "halves");
    for (const Run* other : {&pieces, &halves}) {
        if (whole.result != other->result || whole.files != other->files) {
            std::abort();
        }
    }

    const std::string directory = freshDirectory("one-pass");
    HttpRequest request;
    request.method = "POST";
    request.headers["Content-Type"] = "multipart/form-data; boundary=XyZ";
    request.body = body;
    request.contentLength = body.size();
    FileServerConfig config;
    const UploadResult result = parseMultipartBody(request, directory, config);
    const std::map<std::string, std::string> onePassFiles = contentsOf(directory);
    expectOnlySaved(onePassFiles, result.files);
    // The streaming parser stops at limits the one-pass parser does not have (part size, header
    // block length) and at the first unusable name, where the one-pass parser goes on.
    const bool onePassFailed =
        std::any_of(result.files.begin(), result.files.end(), [](const UploadedFile& file) { return !file.success; });
    if (!whole.failed && !onePassFailed && (whole.parts != describe(result.files) || whole.files != onePassFiles)) {
        std::abort();
    }
    return 0;
}
