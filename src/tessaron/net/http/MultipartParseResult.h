#pragma once

#include "tessaron/net/http/UploadedFile.h"

#include <string>
#include <vector>

namespace tessaron::http {

// Why an upload is refused when the server's pending uploads are at their limit.
inline constexpr char pendingUploadsFull[] = "Pending uploads exceed the server's storage limit";

// The outcome of a streamed upload: the files saved so far and, after a failure, why it stopped.
struct MultipartParseResult {
    std::vector<UploadedFile> files;
    std::string error;
    bool failed = false;
    // The failure lies in the body itself (a part's header block: its name taken or unusable, or
    // the block too long), answered 400 "Bad Request"; otherwise it happened while storing.
    bool rejectedPart = false;
    // The server's pending uploads had no room for more (507 "Insufficient Storage").
    bool insufficientStorage = false;
};

} // namespace tessaron::http
