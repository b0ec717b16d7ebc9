#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/FileServerConfig.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/UploadResult.h"

#include <string>

namespace tessaron::http {

// Parses a multipart/form-data body that was read whole (request.body, boundary from its
// Content-Type) in one pass and saves every file part with a non-empty file name into
// targetDirectory (an existing directory), under config's naming rules. Form fields and a last
// part without a following delimiter are skipped; parts are found as StreamingMultipartParser
// finds them. The result is 201 "Created" when every file
// part was saved; 400 "Bad Request" without a boundary, without any file part, or when a part's
// name was taken or unusable; 500 "Internal Server Error" when a part could not be stored.
// Every file part is tried and listed, saved or not.
TESSARON_API UploadResult parseMultipartBody(const HttpRequest& request, const std::string& targetDirectory,
                                             const FileServerConfig& config);

} // namespace tessaron::http
