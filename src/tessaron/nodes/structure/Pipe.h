#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/Export.h"

#include <mutex>
#include <string>

namespace tessaron {

// Carries one block of audio from the PipeSinkNode that owns it to PipeSourceNodes that name it,
// without an audio connection (between graphs, or across a stretch of one graph that must not be
// joined). It holds at most one block, 1 or 2 channels of at most 48000 frames, and each block is
// read at most once.
//
// A pipe is registered in PipeRegistry under its name ("pipe1", "pipe2", ... in order of
// construction) for its whole life; renaming moves the entry, destruction removes it and waits
// until no source can still be reading, so the storage is never freed under a reader.
//
// Threads: the name has a lock of its own, held while it is read or renamed (never on the audio
// path), so a host listener's "pipeID" and a control thread's may meet. Formats and blocks carry
// no synchronisation: the writer and its readers must run on one audio thread (one graph, or graphs
// processed one after the other), so the written flag and the samples are seen in order.
class TESSARON_API Pipe {
public:
    static constexpr unsigned int maxNumberOfFrames = 48000;

    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Control thread. The pipe registered under the name, or null; the pointer is only safe while
    // the caller knows its sink lives (audio threads look up through PipeRegistry::ReadScope).
    static Pipe* find(const std::string& name);

    // Any thread.
    std::string getName() const;
    // False, with nothing changed, when a pipe is registered under the new name already (this
    // pipe's own name included). Any thread: two renames take turns.
    bool setName(const std::string& newName);

    // Audio thread (negotiation). Takes the format's rate and channel count; a block written in
    // another format is dropped. Always true.
    bool setFormat(const AudioBusFormat& format);
    unsigned int getSampleRate() const { return sampleRate; }
    unsigned int getNumberOfChannels() const { return numberOfChannels; }

    // Audio thread: no allocation, no lock. Both refuse (false, nothing copied) a bus without a
    // buffer, a buffer whose rate or channel count is not the pipe's, an interleaved one, and
    // blocks over 48000 frames. write keeps the block, replacing one not read yet; read answers
    // false when no block was written since the last read.
    bool write(const AudioBus& bus);
    bool read(const AudioBus& bus);

private:
    bool fits(const AudioBuffer<float>* buffer) const;
    // The first frames of the storage in the pipe's format.
    AudioBuffer<float> view(unsigned int numberOfFrames);

    mutable std::mutex nameMutex;
    std::string name; // guarded by nameMutex once constructed
    unsigned int sampleRate = 48000;
    unsigned int numberOfChannels = 2;
    bool written = false;
    buffer::AudioData<float> storage;
};

} // namespace tessaron
