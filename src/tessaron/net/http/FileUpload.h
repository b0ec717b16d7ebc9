#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/FileServerConfig.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"

#include <string>

namespace tessaron::http {

// The refusals of handleFileUpload that the request head alone decides (403, 405, 400 not
// multipart or no boundary, 413 over maxUploadSize or over the pending uploads' limit), in the
// same order: false with the response set. Lets a server refuse an upload before its client sends
// the body.
TESSARON_API bool checkUploadHead(const HttpRequest& head, const FileServerConfig& config, HttpResponse& response);

// Accepts a multipart/form-data POST and saves its file parts into targetPath, confined to
// config.uploadDirectory. Refusals (those of checkUploadHead, then 400 a path outside and 500 no
// such directory) set a plain-text body and answer false. With config.pendingUploads, the bytes
// of files not yet in place count in it: a write past its limit fails the upload with 507
// "Insufficient Storage" and removes the file being written.
//
// A body read whole (request.body not empty, or no Content-Length) is parsed at once: 201
// "Created" when every file part was saved, else an error status whose body lists each file
// part, one line each: "<name>: saved as <saved name>" or "<name>: <error>" (a file that could not
// be stored says why: "Failed to create file: <why>"); true only for 201.
//
// A body still on the wire (Content-Length above 0 or chunked, request.body empty) is streamed: the
// function installs request.onBodyChunk, which the connection calls with each received piece in
// order (isLast on the final one; false answered means stop reading), and request.onBodyComplete,
// which the connection calls exactly once at the end (success false when the transfer failed or
// was stopped, with the reason). The completion sends the final answer through the
// request.sendResponse installed before this call: 201 "Created"; 507 when the pending uploads'
// limit was reached; 400 with the parser's message
// for a refused part, or "No file in upload"; 500 "Upload failed: " + reason otherwise (the
// parser's when it stopped the upload, such as "Failed to create file: <path>: <why>", with the
// system's reason or "the process is exiting"; else the connection's). The
// response passed here is left untouched and the answer is true. The part being written when
// the transfer fails is removed.
TESSARON_API bool handleFileUpload(const HttpRequest& request, const std::string& targetPath,
                                   const FileServerConfig& config, HttpResponse& response);

} // namespace tessaron::http
