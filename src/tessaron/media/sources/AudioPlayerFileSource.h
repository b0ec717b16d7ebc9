#pragma once

#include "tessaron/audio/AudioAccessGuard.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"
#include "tessaron/media/sources/AudioPlayerSource.h"
#include "tessaron/media/wav/WavDecoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessaron {

// Streams a WAV file of one or two channels from disk. A reader thread of its own keeps a ring of
// one second of audio filled from a WavDecoder: it wakes every 100 ms (or at once after a seek)
// and, when 300 ms or less is buffered, fills all free room. The audio thread only takes frames
// out of the ring. Positions count frames.
//
// Like the memory source, the reader never reads at or past the end position: a position there
// is the end reached, where a looping source wraps to its start (as often as the refill needs) and
// any other source marks the end of the file; read then reports finished once the ring is empty
// while looping is off. Looping switched on before that (also after the reader marked the end, as
// the constructor does for a file of a second or less) wakes the reader, which goes on from the
// start.
//
// Threads and hand-overs:
// - Seeks go from the control thread to the reader thread through one atomic word (pending flag
//   and frame), taken in one exchange so that a seek posted meanwhile is not lost. The reader takes
//   a pending seek before anything else, also after the end of the file was reached, and a seek
//   below the end sets the end back to reading there, before it refills.
// - While a seek is pending, read delivers nothing (what the ring holds is from before the seek)
//   and the source does not count as finished.
// - The ring has one producer (the reader thread, or the control thread while the reader is
//   stopped) and one consumer (read). Emptying it at a seek is a consumer's act done by the
//   producer: it holds an AudioAccessGuard that read only tries, so read never waits (it delivers
//   nothing for that block instead).
// - The end goes from reading to reached (reader) to finished (read) in one atomic word: the reader
//   takes a reached end back for looping and read finishes it with one compare-and-swap each, so
//   exactly one of them wins.
// - The mutex and condition variable only pace and wake the reader; the audio thread never
//   touches them.
class TESSARON_API AudioPlayerFileSource : public AudioPlayerSource {
public:
    // Opens the file, buffers its first second on the calling thread and starts the reader.
    // Throws std::runtime_error "Only Wav file is allowed!" for any codec but wav, "Path not
    // readable" for a file that cannot be opened or parsed, and "Could not load audio" for a file
    // of more than two channels; nothing is left running then.
    AudioPlayerFileSource(const std::string& path, Codec codec);
    // Stops and joins the reader before anything is freed.
    ~AudioPlayerFileSource() override;

    AudioPlayerFileSource(const AudioPlayerFileSource&) = delete;
    AudioPlayerFileSource& operator=(const AudioPlayerFileSource&) = delete;

    std::uint32_t getSampleRate() const override { return sampleRate; }
    std::uint32_t getNumberOfChannels() const override { return numberOfChannels; }
    std::uint32_t getNumberOfFrames() const override { return numberOfFrames; }
    bool isFinished() const override;
    bool isLoopingEnabled() const override { return looping.load(); }
    // Switched on, wakes the reader so that it goes on past an end it already reached.
    void setLoopingEnabled(bool enabled) override;
    double getDuration() const override;
    // The frame the listener hears next: what the reader has read minus what the ring holds.
    double getPosition() const override;
    // Posts a seek for the reader thread, which applies it at once.
    void setPosition(double seconds) override;
    double getStartPosition() const override;
    // Restarts the reader: it stops, the start moves, one refill runs on the calling thread.
    void setStartPosition(double seconds) override;
    double getEndPosition() const override;
    void setEndPosition(double seconds) override;
    // Runs on the audio thread: one ring read; no allocation, no lock, no waiting.
    std::uint32_t read(float* interleaved, std::uint32_t numberOfFrames) override;

    // Frames one ring holds: one second at the file's rate.
    std::uint32_t getBufferSizeFrames() const { return bufferSizeFrames; }

private:
    // The pending flag in bit 32, the frame below it.
    static constexpr std::uint64_t seekPendingBit = std::uint64_t{1} << 32;
    static bool isPending(std::uint64_t seek) { return (seek & seekPendingBit) != 0; }

    // Where the stream stands towards its end; written by the reader and by read.
    enum class EndState : int { Reading, EndReached, Finished };

    void postSeek(std::uint32_t frame);
    void wakeReader();
    // Looping over a region that is not empty: the end leads back to the start.
    bool wrapsAtEnd() const;
    void startReader();
    void stopReader();
    void runReader();
    // Reader thread (or the control thread while the reader is stopped).
    void refill();
    void takePendingSeek();
    void readFromFile(std::uint32_t frame, std::uint32_t frames, float* interleaved);

    std::atomic<bool> looping{false};
    // EndReached: the reader delivered everything up to the end position and reads no more unless
    // looping is switched on. Finished: read emptied the ring after that, looping off.
    std::atomic<EndState> endState{EndState::Reading};
    // The next frame the reader reads from the file.
    std::atomic<std::uint32_t> readPosition{0};
    std::unique_ptr<WavDecoder> decoder;
    std::uint32_t sampleRate = 0;
    std::uint32_t numberOfChannels = 0;
    std::uint32_t numberOfFrames = 0;
    std::uint32_t bufferSizeFrames = 0;
    // 300 ms of frames: the reader refills at or below it.
    std::uint32_t refillThreshold = 0;
    std::atomic<std::uint32_t> startPosition{0};
    std::atomic<std::uint32_t> endPosition{0};
    std::atomic<std::uint64_t> seekData{0};
    // One interleaved block of a second, filled by the reader before it goes into the ring.
    std::unique_ptr<buffer::AudioData<float>> readBuffer;
    std::unique_ptr<RingBuffer<float>> ringBuffer;
    AudioAccessGuard ringGuard;

    std::thread readerThread;
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakeRequested = false;  // guarded by wakeMutex
    std::atomic<bool> stopRequested{false};
};

} // namespace tessaron
