#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/core/Export.h"

namespace tessaron {

// The buses of a node's inputs or outputs. Abstract, like AudioBusFormatList. A list owns its
// buses but never the buffers they point at.
struct TESSARON_API AudioBusList {
    virtual ~AudioBusList() = default;
    // A snapshot of the buses' formats, rewritten from the buses at every call; changing it does
    // not change the buses.
    virtual AudioBusFormatList& getFormat() = 0;
    virtual unsigned int getNumberOfBuses() const = 0;
    // The reference is writable. An index out of range is refused: the answer is a scratch bus
    // without a buffer that belongs to no list.
    virtual AudioBus& getBus(unsigned int busIndex) const = 0;

    // Bus by bus, index by index (AudioBus::copyFrom); a list of another length is refused.
    void copyFrom(const AudioBusList& srcAudioBusList) const;
    void clear() const;

protected:
    AudioBusList() = default;
    AudioBusList(const AudioBusList&) = default;
    AudioBusList& operator=(const AudioBusList&) = default;

    // What an out-of-range index answers: reset at every refusal, one per thread.
    static AudioBus& refusedBus();
};

} // namespace tessaron
