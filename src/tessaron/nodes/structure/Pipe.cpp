/*
 * A single-block mailbox: write copies a fitting block into fixed storage and sets a flag, and
 * read copies it out and clears the flag. The pipe's name is kept in PipeRegistry from
 * construction to destruction, and a rename goes through the registry while the name lock is held.
 */
#include "tessaron/nodes/structure/Pipe.h"

#include "tessaron/core/Counter.h"
#include "tessaron/nodes/structure/PipeRegistry.h"

namespace tessaron {

namespace {
// Process-wide, for pipe names only.
Counter pipeCounter;
} // namespace

// Storage is sized once for the largest case, 2 channels of maxNumberOfFrames, so format changes,
// writes and reads never allocate.
Pipe::Pipe() : name("pipe" + std::to_string(pipeCounter.getNext())), storage(2, maxNumberOfFrames) {
    PipeRegistry::getInstance().add(name, *this);
}

// The registry waits for readers before the storage goes with the members.
Pipe::~Pipe() { PipeRegistry::getInstance().remove(name, *this); }

Pipe* Pipe::find(const std::string& name) {
    const PipeRegistry::ReadScope scope;
    // The scope closes on return, so the returned pointer is no longer covered by it.
    return scope.find(name);
}

std::string Pipe::getName() const {
    const std::lock_guard<std::mutex> lock(nameMutex);
    return name;
}

bool Pipe::setName(const std::string& newName) {
    // Held across the registry's rename, so that the entry and the name move together.
    const std::lock_guard<std::mutex> lock(nameMutex);
    if (!PipeRegistry::getInstance().rename(*this, name, newName)) {
        return false;
    }
    name = newName;
    return true;
}

bool Pipe::setFormat(const AudioBusFormat& format) {
    // A block written in the old rate or channel count cannot be read in the new format, so the
    // pending block is dropped.
    if (format.numberOfChannels != numberOfChannels || format.sampleRate != sampleRate) {
        written = false;
    }
    numberOfChannels = format.numberOfChannels;
    sampleRate = format.sampleRate;
    return true;
}

bool Pipe::fits(const AudioBuffer<float>* buffer) const {
    if (buffer == nullptr || buffer->getSampleRate() != sampleRate ||
        buffer->getNumberOfChannels() != numberOfChannels || buffer->getNumberOfFrames() > maxNumberOfFrames) {
        return false;
    }
    // Only mono, or stereo held as separate channels, matches what view builds over the storage;
    // any other channel count is refused even when the format was set to it.
    return numberOfChannels == 1 || (numberOfChannels == 2 && !buffer->getIsInterleaved());
}

AudioBuffer<float> Pipe::view(unsigned int numberOfFrames) {
    if (numberOfChannels == 1) {
        return AudioBuffer<float>(1, numberOfFrames, sampleRate, storage.getData());
    }
    return AudioBuffer<float>(2, numberOfFrames, false, sampleRate, storage.getChannelPointers());
}

bool Pipe::write(const AudioBus& bus) {
    if (!fits(bus.buffer)) {
        return false;
    }
    view(bus.buffer->getNumberOfFrames()).copyFrom(*bus.buffer);
    written = true;
    return true;
}

bool Pipe::read(const AudioBus& bus) {
    if (!written || !fits(bus.buffer)) {
        return false;
    }
    bus.buffer->copyFrom(view(bus.buffer->getNumberOfFrames()));
    // Clearing the flag makes each block readable once; a second source reading in the same cycle
    // gets false.
    written = false;
    return true;
}

} // namespace tessaron
