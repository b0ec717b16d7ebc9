#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// Decodes WAV files (see WavParser for what is accepted) to 32-bit float samples, interleaved
// (channel c of frame f at f x channels + c): whole files from bytes, or a file on disk read piece
// by piece for streaming.
//
// A decoder object is used by one thread at a time (a streaming source's reader thread). It keeps
// the file open and a 64 KiB read scratch; reads allocate nothing.
class TESSARON_API WavDecoder {
public:
    // Appends the decoded samples to `samples` (what it holds stays in front) and sets the rate
    // and channel count. Unparsable data logs the error "Could not create Wav reader for audio
    // data", then the reason ("[WavDecoder] Unsupported format tag 6 with 8 bits."), and answers
    // false with the out arguments untouched.
    static bool decode(const std::vector<std::uint8_t>& bytes, std::vector<float>& samples,
                       std::uint32_t& sampleRate, std::uint32_t& numberOfChannels);

    // Opens a file for streaming. Throws std::runtime_error "Path not readable" when the path is
    // not a readable regular file, and after the error log lines above (the reason preceded by
    // the path) when it does not parse.
    explicit WavDecoder(const std::string& path);
    ~WavDecoder();

    WavDecoder(const WavDecoder&) = delete;
    WavDecoder& operator=(const WavDecoder&) = delete;

    std::uint32_t getSampleRate() const;
    std::uint32_t getNumberOfChannels() const;
    std::uint32_t getNumberOfFrames() const;

    // Writes numberOfFrames interleaved frames from startFrame into interleavedOut (room for
    // numberOfFrames x channels samples); frames past the end of the file read as zeros. False,
    // with nothing written, when startFrame is at or past the end; false also when the file could
    // not be read (it shrank since opening): what could not be read is then zeros.
    bool readFrames(std::uint32_t startFrame, float* interleavedOut, std::uint32_t numberOfFrames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
