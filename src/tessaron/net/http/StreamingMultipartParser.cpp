#include "tessaron/net/http/StreamingMultipartParser.h"

#include "tessaron/net/http/MultipartHeaders.h"
#include "tessaron/net/http/UploadFileWriter.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tessaron::http {
namespace {

constexpr std::string_view headerEnd = "\r\n\r\n";
// Bytes of a part's body held back for a boundary cut by the end of a piece, beyond its length.
constexpr std::size_t bodyCarrySlack = 12;
// The same for the search for the first boundary.
constexpr std::size_t preambleCarrySlack = 10;

// What a step asks the loop of feed to do.
enum class Step { Continue, NeedMore, Stop };

// The part being received.
struct CurrentPart {
    std::string fieldName;
    std::string filename;
    std::string contentType;
};

} // namespace

struct StreamingMultipartParser::Impl {
    explicit Impl(const MultipartParserConfig& config)
        : config(config),
          boundaryMarker("--" + config.boundary),
          crlfBoundary("\r\n" + boundaryMarker),
          writer(config.targetDirectory, config.uniqueFilenames, config.allowOverwrite) {}

    MultipartParserConfig config;
    MultipartParseResult result;
    MultipartState state = MultipartState::Preamble;
    std::vector<std::uint8_t> buffer;
    CurrentPart part;
    const std::string boundaryMarker;
    const std::string crlfBoundary;
    UploadFileWriter writer;

    bool isFinished() const { return state == MultipartState::Done || state == MultipartState::Error; }

    Step fail(const std::string& message, bool rejectedPart) {
        state = MultipartState::Error;
        result.failed = true;
        result.error = message;
        result.rejectedPart = rejectedPart;
        writer.discard();
        return Step::Stop;
    }

    Step findBoundary(std::string_view data, std::size_t& position, bool isLast) {
        const std::size_t found = data.find(boundaryMarker, position);
        if (found == std::string_view::npos) {
            const std::size_t available = data.size() - position;
            // Keep what may be the start of a boundary cut by the end of the piece.
            const std::size_t keep = isLast ? 0 : std::min(available, boundaryMarker.size() + preambleCarrySlack);
            position = data.size() - keep;
            return Step::NeedMore;
        }
        const std::size_t after = found + boundaryMarker.size();
        if (data.size() - after < 2 && !isLast) {
            position = found;  // the two bytes after it tell a closing boundary
            return Step::NeedMore;
        }
        position = after;
        const std::string_view next = data.substr(after, 2);
        if (next == "--") {
            state = MultipartState::Done;
            return Step::Continue;
        }
        if (next == "\r\n") {
            position += 2;
        }
        state = MultipartState::Headers;
        return Step::Continue;
    }

    Step parseHeaders(std::string_view data, std::size_t& position) {
        const std::size_t found = data.find(headerEnd, position);
        // Without its end, the block is at least this long: the end may start in the last 3 bytes.
        const std::size_t blockLength =
            found == std::string_view::npos ? data.size() - position - std::min<std::size_t>(data.size() - position, 3)
                                            : found - position;
        if (blockLength > maxPartHeaderBlockSize) {
            return fail("Part header block exceeds " + std::to_string(maxPartHeaderBlockSize) + " bytes", true);
        }
        if (found == std::string_view::npos) {
            return Step::NeedMore;
        }
        const PartHeaders headers = readPartHeaders(data.substr(position, blockLength));
        position = found + headerEnd.size();
        part = CurrentPart{headers.fieldName, headers.filename, headers.contentType};
        if (headers.filename.empty()) {
            state = MultipartState::Preamble;  // a form field, or a file input sent without a file
            return Step::Continue;
        }
        switch (writer.open(headers.filename)) {
        case UploadFileWriter::Outcome::Ready:
            state = MultipartState::Body;
            return Step::Continue;
        case UploadFileWriter::Outcome::NameTaken:
            return fail("File already exists: " + writer.name(), true);
        case UploadFileWriter::Outcome::BadName:
            return fail("Failed to create file: " + writer.path(), true);
        case UploadFileWriter::Outcome::StorageFailed:
            break;
        }
        return fail("Failed to create file: " + writer.path(), false);
    }

    Step writeContent(const char* bytes, std::size_t size) {
        if (size > config.maxFileSize || writer.bytesWritten() > config.maxFileSize - size) {
            return fail("File exceeds maximum upload size", false);
        }
        if (!writer.write(reinterpret_cast<const std::uint8_t*>(bytes), size)) {
            return fail("Failed to write to file: " + writer.path(), false);
        }
        return Step::Continue;
    }

    Step processBody(std::string_view data, std::size_t& position) {
        const std::size_t found = data.find(crlfBoundary, position);
        if (found == std::string_view::npos) {
            const std::size_t available = data.size() - position;
            const std::size_t keep = std::min(available, boundaryMarker.size() + bodyCarrySlack);
            if (writeContent(data.data() + position, available - keep) == Step::Stop) {
                return Step::Stop;
            }
            position += available - keep;
            return Step::NeedMore;
        }
        if (writeContent(data.data() + position, found - position) == Step::Stop || finalizePart() == Step::Stop) {
            return Step::Stop;
        }
        position = found + 2;  // at the boundary, after the line end that belongs to it
        state = MultipartState::Preamble;
        return Step::Continue;
    }

    Step finalizePart() {
        if (!writer.isOpen()) {
            return Step::Continue;
        }
        const std::uint64_t size = writer.bytesWritten();
        switch (writer.finish()) {
        case UploadFileWriter::Outcome::Ready:
            break;
        case UploadFileWriter::Outcome::NameTaken:
            return fail("File already exists: " + writer.name(), true);
        default:
            return fail("Failed to close file: " + writer.path(), false);
        }
        UploadedFile file;
        file.fieldName = part.fieldName;
        file.filename = part.filename;
        file.contentType = part.contentType.empty() ? "application/octet-stream" : part.contentType;
        file.savedName = writer.name();
        file.size = size;
        file.success = true;
        result.files.push_back(std::move(file));
        part = CurrentPart{};
        return Step::Continue;
    }

    // The end of the body: a part still being received is complete with what came.
    void finishBody() {
        if (state == MultipartState::Body) {
            const std::vector<std::uint8_t> rest = std::move(buffer);
            if (writeContent(reinterpret_cast<const char*>(rest.data()), rest.size()) == Step::Stop ||
                finalizePart() == Step::Stop) {
                return;
            }
        }
        buffer.clear();
        state = MultipartState::Done;
    }
};

StreamingMultipartParser::StreamingMultipartParser(const MultipartParserConfig& config)
    : impl(std::make_unique<Impl>(config)) {}

StreamingMultipartParser::~StreamingMultipartParser() = default;

bool StreamingMultipartParser::feed(const std::vector<std::uint8_t>& chunk, bool isLast) {
    Impl& parser = *impl;
    if (parser.isFinished()) {
        return parser.state != MultipartState::Error;
    }
    // Work on the piece itself unless bytes were carried over.
    std::vector<std::uint8_t> joined;
    std::string_view data(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (!parser.buffer.empty()) {
        joined = std::move(parser.buffer);
        joined.insert(joined.end(), chunk.begin(), chunk.end());
        data = std::string_view(reinterpret_cast<const char*>(joined.data()), joined.size());
    }
    parser.buffer.clear();

    std::size_t position = 0;
    Step step = Step::Continue;
    while (step == Step::Continue && position < data.size() && !parser.isFinished()) {
        switch (parser.state) {
        case MultipartState::Preamble:
            step = parser.findBoundary(data, position, isLast);
            break;
        case MultipartState::Headers:
            step = parser.parseHeaders(data, position);
            break;
        case MultipartState::Body:
            step = parser.processBody(data, position);
            break;
        default:
            step = Step::Stop;
            break;
        }
    }
    if (!parser.isFinished()) {
        parser.buffer.assign(data.begin() + static_cast<std::ptrdiff_t>(position), data.end());
        if (isLast) {
            parser.finishBody();
        }
    }
    return parser.state != MultipartState::Error;
}

MultipartParseResult StreamingMultipartParser::getResult() const {
    return impl->result;
}

MultipartState StreamingMultipartParser::getState() const {
    return impl->state;
}

void StreamingMultipartParser::cancel() {
    if (!impl->isFinished()) {
        impl->fail("Upload cancelled", false);
    }
}

} // namespace tessaron::http
