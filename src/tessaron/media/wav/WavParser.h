#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/media/wav/WavByteSource.h"
#include "tessaron/media/wav/WavStreamInfo.h"

namespace tessaron {

// Reads the structure of a RIFF or RF64 WAVE file: its "fmt " and "data" chunks.
//
// Files come from outside (uploads, remote loads), so nothing in a header is trusted: every
// chunk must lie inside the bytes that are there, and the format must be one the library
// decodes. Accepted: "RIFF" or "RF64" (with its "ds64" chunk first) of form "WAVE"; format tag 1
// (integer PCM of 8, 16, 24 or 32 bits), 3 (IEEE float of 32 or 64 bits) or 0xFFFE (extensible,
// with the PCM or IEEE-float sub-format); 1 to 64 channels; 1 to 768000 Hz; a block align of
// exactly channels x bytes per sample. Other chunks are skipped with their pad byte. The walk
// ends once both chunks are found, so what follows them is never looked at. In an RF64 file a
// "data" size of 0xFFFFFFFF means the ds64 data size; the frame count is always the data size
// divided by the block align (our own RF64 files store a sample count of 0).
//
// Reads only small headers; allocates nothing sized by the file.
class TESSARON_API WavParser {
public:
    // The stream's description, or the reason the file is refused.
    static Result<WavStreamInfo> parse(const WavByteSource& source);
};

} // namespace tessaron
