#include "tessaron/net/http/StreamingMultipartParser.h"

#include "tessaron/net/http/MultipartHeaders.h"
#include "tessaron/net/http/UploadFileWriter.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tessaron::http {
namespace {

// What a step asks the loop of feed to do.
enum class Step { Continue, NeedMore, Stop };

// Where the parser is within the body. The public state tells Preamble for the first two,
// Headers for the next two and Body for the file content.
enum class Phase { FirstDelimiter, SkipPart, AfterDelimiter, Headers, FileContent, Done, Error };

// The part being received.
struct CurrentPart {
    std::string fieldName;
    std::string filename;
    std::string contentType;
};

} // namespace

// A delimiter is CRLF "--" boundary; only the first may also stand at the very start of the
// body. A part holds its header lines and, after a blank line, its content; the CRLF that ends
// the last header line may be the one that starts the next delimiter (an empty part).
// MultipartBody.cpp reads whole bodies by the same rules.
struct StreamingMultipartParser::Impl {
    explicit Impl(const MultipartParserConfig& config)
        : config(config),
          boundaryMarker("--" + config.boundary),
          delimiter("\r\n" + boundaryMarker),
          writer(config.targetDirectory, config.uniqueFilenames, config.allowOverwrite, config.pendingUploads) {}

    MultipartParserConfig config;
    MultipartParseResult result;
    Phase phase = Phase::FirstDelimiter;
    bool atBodyStart = true;
    std::vector<std::uint8_t> buffer;
    CurrentPart part;
    const std::string boundaryMarker;
    const std::string delimiter;
    UploadFileWriter writer;

    bool isFinished() const { return phase == Phase::Done || phase == Phase::Error; }

    // Bytes at the end of a piece that may start a delimiter cut by the piece's end.
    std::size_t carryFor(std::size_t available, bool isLast) const {
        return isLast ? 0 : std::min(available, delimiter.size() - 1);
    }

    Step fail(const std::string& message, bool rejectedPart) {
        phase = Phase::Error;
        result.failed = true;
        result.error = message;
        result.rejectedPart = rejectedPart;
        writer.discard();
        return Step::Stop;
    }

    Step findFirstDelimiter(std::string_view data, std::size_t& position, bool isLast) {
        if (atBodyStart) {
            if (data.size() - position < boundaryMarker.size() && !isLast) {
                return Step::NeedMore;
            }
            atBodyStart = false;
            if (data.compare(position, boundaryMarker.size(), boundaryMarker) == 0) {
                position += boundaryMarker.size();
                phase = Phase::AfterDelimiter;
                return Step::Continue;
            }
        }
        return skipToDelimiter(data, position, isLast);
    }

    // Skips a preamble or a part that is not stored, up to and past the next delimiter.
    Step skipToDelimiter(std::string_view data, std::size_t& position, bool isLast) {
        const std::size_t found = data.find(delimiter, position);
        if (found == std::string_view::npos) {
            position = data.size() - carryFor(data.size() - position, isLast);
            return Step::NeedMore;
        }
        position = found + delimiter.size();
        phase = Phase::AfterDelimiter;
        return Step::Continue;
    }

    Step afterDelimiter(std::string_view data, std::size_t& position, bool isLast) {
        if (data.size() - position < 2 && !isLast) {
            return Step::NeedMore;
        }
        const std::string_view next = data.substr(position, 2);
        if (next == "--") {
            phase = Phase::Done;
            return Step::Continue;
        }
        if (next == multipartLineEnd) {
            position += multipartLineEnd.size();
        }
        phase = Phase::Headers;
        return Step::Continue;
    }

    Step parseHeaders(std::string_view data, std::size_t& position, bool isLast) {
        if (data.size() - position < multipartLineEnd.size() && !isLast) {
            return Step::NeedMore;
        }
        if (data.substr(position, multipartLineEnd.size()) == multipartLineEnd) {
            phase = Phase::SkipPart;  // no header lines: no name, not a file
            return Step::Continue;
        }
        const std::size_t found = data.find(multipartHeadersEnd, position);
        const std::size_t next = data.find(delimiter, position);
        if (next != std::string_view::npos && (found == std::string_view::npos || next < found)) {
            phase = Phase::SkipPart;  // the part ends inside its header lines
            return Step::Continue;
        }
        // Without its end, the block is at least this long: the end may start in the last 3 bytes.
        const std::size_t blockLength =
            found == std::string_view::npos ? data.size() - position - std::min<std::size_t>(data.size() - position, 3)
                                            : found - position;
        if (blockLength > maxPartHeaderBlockSize) {
            return fail("Part header block exceeds " + std::to_string(maxPartHeaderBlockSize) + " bytes", true);
        }
        const std::size_t lastLineEnd = found + multipartLineEnd.size();
        // Whether the next delimiter follows the header lines at once tells an empty part.
        if (found == std::string_view::npos || (data.size() - lastLineEnd < delimiter.size() && !isLast)) {
            return Step::NeedMore;
        }
        const PartHeaders headers = readPartHeaders(data.substr(position, blockLength));
        const bool isEmpty = data.compare(lastLineEnd, delimiter.size(), delimiter) == 0;
        part = CurrentPart{headers.fieldName, headers.filename, headers.contentType};
        if (headers.filename.empty()) {
            position = lastLineEnd;
            phase = Phase::SkipPart;  // a form field, or a file input sent without a file
            return Step::Continue;
        }
        switch (writer.open(headers.filename)) {
        case UploadFileWriter::Outcome::Ready:
            break;
        case UploadFileWriter::Outcome::NameTaken:
            return fail("File already exists: " + writer.name(), true);
        case UploadFileWriter::Outcome::BadName:
            return fail("Failed to create file: " + writer.path(), true);
        case UploadFileWriter::Outcome::StorageFailed:
            return fail("Failed to create file: " + writer.path() + ": " + writer.storageFailure(), false);
        }
        if (isEmpty) {
            position = lastLineEnd + delimiter.size();
            phase = Phase::AfterDelimiter;
            return finalizePart();
        }
        position = found + multipartHeadersEnd.size();
        phase = Phase::FileContent;
        return Step::Continue;
    }

    Step writeContent(const char* bytes, std::size_t size) {
        if (size > config.maxFileSize || writer.bytesWritten() > config.maxFileSize - size) {
            return fail("File exceeds maximum upload size", false);
        }
        if (!writer.write(reinterpret_cast<const std::uint8_t*>(bytes), size)) {
            if (writer.overBudget()) {
                result.insufficientStorage = true;
                return fail(std::string(pendingUploadsFull), false);
            }
            return fail("Failed to write to file: " + writer.path() + ": " + writer.storageFailure(), false);
        }
        return Step::Continue;
    }

    Step processBody(std::string_view data, std::size_t& position) {
        const std::size_t found = data.find(delimiter, position);
        if (found == std::string_view::npos) {
            const std::size_t available = data.size() - position;
            const std::size_t keep = carryFor(available, false);
            if (writeContent(data.data() + position, available - keep) == Step::Stop) {
                return Step::Stop;
            }
            position += available - keep;
            return Step::NeedMore;
        }
        if (writeContent(data.data() + position, found - position) == Step::Stop || finalizePart() == Step::Stop) {
            return Step::Stop;
        }
        position = found + delimiter.size();
        phase = Phase::AfterDelimiter;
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
            return fail("Failed to close file: " + writer.path() + ": " + writer.storageFailure(), false);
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

    Step step(std::string_view data, std::size_t& position, bool isLast) {
        switch (phase) {
        case Phase::FirstDelimiter:
            return findFirstDelimiter(data, position, isLast);
        case Phase::SkipPart:
            return skipToDelimiter(data, position, isLast);
        case Phase::AfterDelimiter:
            return afterDelimiter(data, position, isLast);
        case Phase::Headers:
            return parseHeaders(data, position, isLast);
        case Phase::FileContent:
            return processBody(data, position);
        default:
            return Step::Stop;
        }
    }

    // The end of the body. A part whose delimiter never came is incomplete: it is not stored.
    void finishBody() {
        writer.discard();
        buffer.clear();
        part = CurrentPart{};
        phase = Phase::Done;
    }
};

StreamingMultipartParser::StreamingMultipartParser(const MultipartParserConfig& config)
    : impl(std::make_unique<Impl>(config)) {}

StreamingMultipartParser::~StreamingMultipartParser() = default;

bool StreamingMultipartParser::feed(const std::vector<std::uint8_t>& chunk, bool isLast) {
    Impl& parser = *impl;
    if (parser.isFinished()) {
        return parser.phase != Phase::Error;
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
        step = parser.step(data, position, isLast);
    }
    if (!parser.isFinished()) {
        parser.buffer.assign(data.begin() + static_cast<std::ptrdiff_t>(position), data.end());
        if (isLast) {
            parser.finishBody();
        }
    }
    return parser.phase != Phase::Error;
}

MultipartParseResult StreamingMultipartParser::getResult() const {
    return impl->result;
}

MultipartState StreamingMultipartParser::getState() const {
    switch (impl->phase) {
    case Phase::FirstDelimiter:
    case Phase::SkipPart:
        return MultipartState::Preamble;
    case Phase::AfterDelimiter:
    case Phase::Headers:
        return MultipartState::Headers;
    case Phase::FileContent:
        return MultipartState::Body;
    case Phase::Done:
        return MultipartState::Done;
    case Phase::Error:
        break;
    }
    return MultipartState::Error;
}

void StreamingMultipartParser::cancel() {
    if (!impl->isFinished()) {
        impl->fail("Upload cancelled", false);
    }
}

} // namespace tessaron::http
