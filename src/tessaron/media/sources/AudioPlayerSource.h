#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>

namespace tessaron {

// Where an AudioPlayer takes its audio from: interleaved 32-bit float frames at the source's own
// rate and channel count, with a position, a start and an end (all in seconds) and looping.
//
// Threads: the control thread constructs, sets positions and looping; the audio thread (the
// player's process) calls read, isFinished and the getters. Implementations keep shared state in
// atomics; read never allocates, locks or touches the file system.
class TESSARON_API AudioPlayerSource {
public:
    virtual ~AudioPlayerSource();

    virtual std::uint32_t getSampleRate() const = 0;
    virtual std::uint32_t getNumberOfChannels() const = 0;
    // Frames of the whole file or queue.
    virtual std::uint32_t getNumberOfFrames() const = 0;
    // Nothing more will come: the player drains what it holds, then stops.
    virtual bool isFinished() const = 0;
    virtual bool isLoopingEnabled() const = 0;
    virtual void setLoopingEnabled(bool enabled) = 0;
    // The whole file's duration, whatever the start and end positions.
    virtual double getDuration() const = 0;
    virtual double getPosition() const = 0;
    virtual void setPosition(double seconds) = 0;
    virtual double getStartPosition() const = 0;
    virtual void setStartPosition(double seconds) = 0;
    virtual double getEndPosition() const = 0;
    virtual void setEndPosition(double seconds) = 0;
    // Writes at most numberOfFrames interleaved frames (the caller gives room for
    // numberOfFrames x channels samples) and answers the whole frames written. Never fails: a
    // source with nothing to give answers 0.
    virtual std::uint32_t read(float* interleaved, std::uint32_t numberOfFrames) = 0;
};

} // namespace tessaron
