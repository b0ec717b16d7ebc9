/*
 * Answers a bus's format and fills or zeroes its buffer, always acting on the attached buffer and
 * never on the buses or buffers it was copied from.
 */
#include "tessaron/audio/AudioBus.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

AudioBusFormat AudioBus::getFormat() const {
    // The bus's own format wins even when a buffer is attached, so a set format can describe a
    // shape other than the buffer's.
    if (format.isSet()) {
        return format;
    }
    if (buffer != nullptr) {
        return AudioBusFormat(buffer->getSampleRate(), buffer->getNumberOfChannels(), buffer->getNumberOfFrames());
    }
    return AudioBusFormat();
}

void AudioBus::copyFrom(const AudioBus& other) const {
    TESSARON_PRECONDITION(buffer != nullptr);
    if (other.buffer != nullptr) {
        buffer->copyFrom(*other.buffer);
    } else {
        buffer->clear();
    }
}

void AudioBus::clear() const {
    TESSARON_PRECONDITION(buffer != nullptr);
    buffer->clear();
}

} // namespace tessaron
