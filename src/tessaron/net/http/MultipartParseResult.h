#pragma once

#include "tessaron/net/http/UploadedFile.h"

#include <string>
#include <vector>

namespace tessaron::http {

// The outcome of a streamed upload: the files saved so far and, after a failure, why it stopped.
struct MultipartParseResult {
    std::vector<UploadedFile> files;
    std::string error;
    bool failed = false;
    // The failure lies in the body itself (a part's header block: its name taken or unusable, or
    // the block too long), answered 400 "Bad Request"; otherwise it happened while storing.
    bool rejectedPart = false;
};

} // namespace tessaron::http
