#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"
#include "tessaron/media/sources/AudioPlayerSource.h"
#include "tessaron/media/wav/WavDecoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// Streams a WAV file of one or two channels on the thread that calls read: no reader thread, no
// ring, each read goes to the file. For renders that run faster than real time on one thread (the
// offline renderer), where the file source's reader thread would fall behind and a whole-file load
// would touch memory the size of the decoded file. The file is read in pieces of 16384 frames.
// Positions count frames; the loop region is walked as in the other sources.
//
// Threads: one thread does everything, read included (it reads the file, so it is not for a
// real-time audio thread).
class TESSARON_API AudioPlayerSynchronousFileSource : public AudioPlayerSource {
public:
    // Throws std::runtime_error "Only Wav file is allowed!" for any codec but wav, "Path not
    // readable" for a file that cannot be opened or parsed, and "Could not load audio" for a file
    // of more than two channels.
    AudioPlayerSynchronousFileSource(const std::string& path, Codec codec);
    ~AudioPlayerSynchronousFileSource() override;

    std::uint32_t getSampleRate() const override;
    std::uint32_t getNumberOfChannels() const override;
    std::uint32_t getNumberOfFrames() const override;
    bool isFinished() const override { return finished; }
    bool isLoopingEnabled() const override { return looping; }
    void setLoopingEnabled(bool enabled) override { looping = enabled; }
    double getDuration() const override;
    double getPosition() const override;
    // Within [start, end]; a position before the end clears the finished flag.
    void setPosition(double seconds) override;
    double getStartPosition() const override;
    void setStartPosition(double seconds) override;
    double getEndPosition() const override;
    void setEndPosition(double seconds) override;
    std::uint32_t read(float* interleaved, std::uint32_t numberOfFrames) override;

private:
    // Copies frames [from, from + count) of the file to out, through the read-ahead block.
    void copyFrames(std::uint64_t from, std::uint64_t count, float* out);

    std::unique_ptr<WavDecoder> decoder;
    // Frames read ahead of the position, so that short blocks do not each cost a file read.
    std::vector<float> ahead;
    std::uint64_t aheadStart = 0;
    std::uint64_t aheadFrames = 0;
    bool looping = false;
    bool finished = false;
    std::uint64_t position = 0;
    std::uint64_t startPosition = 0;
    std::uint64_t endPosition = 0;
};

} // namespace tessaron
