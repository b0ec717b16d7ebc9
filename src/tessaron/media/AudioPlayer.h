#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

class AudioPlayerSource;

// Plays one AudioPlayerSource into an interleaved float output of one or two channels, at
// whatever rate the caller runs: it pulls source frames through a ring, converts the rate with a
// Resampler when the source's differs, and maps mono to stereo (both channels) or stereo to mono
// (the mean). Files and bytes load into memory sources, WAV files stream through file sources,
// or a caller's source plays as it is. Times are seconds.
//
// States: empty -> (load, stream or setSource) -> paused -> (play) -> playing -> (pause) ->
// paused; stop rewinds to the start position and pauses. A non-looping source that runs out
// turns playing off in the block whose end it could not fill (that block ends in silence).
//
// Threads: control calls (loads, seeks, the transport, the getters) may come from several threads
// at once, such as the control thread and a host's listener inside a block; they take turns on a
// mutex of the player's, so the source a call reaches stays set until it returns. A load decodes
// before it takes that mutex, then stops (where it does) and swaps the source as one step. The
// audio thread calls process, which allocates nothing, takes no lock and never waits. isPlaying is
// an atomic. What process works on (the ring, the resampler, the source) is handed to a control
// call through an AudioAccessGuard: stop, loads and setSource wait (at most one block) for a
// running process to end before they touch it, and a process that meets them at work outputs a
// silent block. A replaced source is freed off the audio thread and outside emissions, once the
// replacing thread has left them (DeferredWork), never under a running process.
//
// Blocks of any length are split inside so that every step stays within the preallocated
// memory: the source read within its 96000-sample scratches, the converter's input within half
// its 48000-frame store, and the ring (48000 samples) below three sub-blocks.
class TESSARON_API AudioPlayer {
public:
    AudioPlayer();
    virtual ~AudioPlayer();

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Decode the file or bytes, then stop and play them from memory. A source that cannot be made
    // logs "[AudioPlayer] Failed to initialize memory audio source." and leaves no source (false).
    bool load(const std::string& path, Codec codec);
    bool load(const std::vector<std::uint8_t>& bytes, Codec codec);
    // Plays a mono buffer (copied, or the caller's storage kept alive by the caller). No stop: a
    // playing player goes on with the new source from its start. A buffer of sample rate 0 or of
    // more than one channel is refused like a failed load.
    bool load(const AudioBuffer<float>& buffer, bool copy);
    // Open a WAV file, then stop and stream it from disk. Another codec answers false without a
    // message; a file that cannot be streamed logs "[AudioPlayer] Failed to initialize streaming
    // audio source."; both leave no source.
    bool stream(const std::string& path, Codec codec);
    // Stop, then play a source the caller owns and keeps alive while it is set. The player's
    // looping flag is not pushed to it.
    void setSource(AudioPlayerSource* source);

    // Only with a source.
    void play();
    void pause();
    // Pauses, rewinds the source to its start position and drops what the player buffered.
    void stop();
    bool isPlaying() const;

    bool isLoopingEnabled() const;
    void setLoopingEnabled(bool enabled);

    // The source's answers; 0 without a source.
    double getDuration() const;
    double getPosition() const;
    double getStartPosition() const;
    double getEndPosition() const;
    // Clamped to [0, duration], [0, end] and [start, duration]; nothing without a source.
    void setPosition(double seconds);
    void setStartPosition(double seconds);
    void setEndPosition(double seconds);

    std::uint32_t getSourceSampleRate() const;
    std::uint32_t getSourceNumberOfChannels() const;
    // Samples held in the ring plus samples waiting in the resampler.
    std::int32_t getNumberOfBufferedFrames() const;

    // Audio thread: fills output with numberOfFrames interleaved frames of numberOfChannels (1 or
    // 2) channels at sampleRate; silence where there is nothing to play.
    virtual void process(float* output, std::uint32_t numberOfFrames, std::uint32_t numberOfChannels,
                         std::uint32_t sampleRate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
