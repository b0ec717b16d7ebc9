#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"

namespace tessaron {

// One input or output of a node: the buffer it currently reads or writes (not owned; none
// when unconnected) and its own format (unset unless somebody sets it).
struct TESSARON_API AudioBus {
    AudioBuffer<float>* buffer = nullptr;
    AudioBusFormat format;

    AudioBus() = default;
    explicit AudioBus(AudioBuffer<float>* buffer) : buffer(buffer) {}

    // The own format when set; otherwise the attached buffer's (which may itself be unset);
    // otherwise (0, 0, 0).
    AudioBusFormat getFormat() const;
    void setFormat(const AudioBusFormat& newFormat) { format = newFormat; }

    AudioBuffer<float>* getBuffer() const { return buffer; }
    void setBuffer(AudioBuffer<float>* newBuffer) { buffer = newBuffer; }
    bool isConnected() const { return buffer != nullptr; }

    // Copies the other bus's samples into this bus's buffer (same shape and layout required),
    // or clears this bus's buffer when the other has none. Does nothing without a buffer here.
    void copyFrom(const AudioBus& other) const;
    // Zeroes this bus's buffer; does nothing without one.
    void clear() const;
};

} // namespace tessaron
