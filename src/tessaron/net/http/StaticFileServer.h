#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/FileServerConfig.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"

#include <string>

namespace tessaron::http {

// Answers a GET or HEAD for one file, confined to config.rootDirectory (resolveConfinedPath), into
// response: HEAD gets the metadata, a Range header (when enabled) one byte range (206), a file
// (or range) up to maxFileSize its bytes with their Content-Length, a larger one a chunked
// stream. The file is opened once, here, and read through that descriptor only, and its
// validators (a strong ETag and Last-Modified) come from that descriptor too. If-Match (strong
// comparison, "*") or, without it, If-Unmodified-Since that fails is refused 412; a Range under
// If-Range is served only when If-Range is this file's ETag (a date never matches: it cannot tell
// two versions written within one second), else the whole file. A body of up to 1 MiB goes into
// response.body now, a longer one through response.bodyProducer (with response.bodyLength when
// it is not chunked), which the connection then calls on its own thread for a piece at a time
// as the peer takes them. A file that shrinks meanwhile ends the body short. True for 200 and
// 206; every refusal (403, 404, 412, 413, 416, 500) is a plain-text response and false. Nothing
// is thrown.
TESSARON_API bool serveStaticFile(const HttpRequest& request, const std::string& path, const FileServerConfig& config,
                                  HttpResponse& response);

// The Content-Disposition value that makes a browser download the file: the name is quoted with
// '"' and '\' escaped and control characters dropped, so no name can end the header line.
TESSARON_API std::string attachmentDisposition(const std::string& filename);

} // namespace tessaron::http
