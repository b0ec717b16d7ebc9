#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/MultipartParseResult.h"
#include "tessaron/net/http/MultipartParserConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaron::http {

enum class MultipartState { Preamble = 0, Headers = 1, Body = 2, Done = 3, Error = 4 };

// Longest header block of one part, in bytes; a longer one fails the upload.
inline constexpr std::size_t maxPartHeaderBlockSize = 16384;

// Parses a multipart/form-data body that arrives in pieces and streams each file part with a
// non-empty file name straight into the target directory; form fields are skipped. Files,
// results and failures do not depend on where the pieces were cut, and the parts, names and
// bytes are those parseMultipartBody finds in the whole body: a delimiter is CRLF "--" boundary
// (only the first may start the body), and a part may be empty.
//
// Memory: one piece plus a carry-over of about the boundary's length (a part's header block up
// to maxPartHeaderBlockSize). Each part is written beside its target and moved under its name
// only when complete: a part cut off by a failure, by cancel() or by destroying the parser
// leaves nothing behind; parts finished earlier stay.
//
// Held by shared pointer between a request's body callbacks; one thread at a time (the
// connection's network thread).
class TESSARON_API StreamingMultipartParser {
public:
    explicit StreamingMultipartParser(const MultipartParserConfig& config);
    ~StreamingMultipartParser();

    StreamingMultipartParser(const StreamingMultipartParser&) = delete;
    StreamingMultipartParser& operator=(const StreamingMultipartParser&) = delete;

    // Takes the next piece of the body; isLast marks the end of the body, where a last part
    // whose delimiter never came is dropped as incomplete. False means stop sending: the upload
    // failed (see getResult). After the closing boundary further bytes are ignored and the answer is true.
    bool feed(const std::vector<std::uint8_t>& chunk, bool isLast);
    MultipartParseResult getResult() const;
    MultipartState getState() const;
    // The body will not be completed (the connection was lost): the part being written is
    // removed and the parser fails with "Upload cancelled" unless it had finished or failed.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron::http
