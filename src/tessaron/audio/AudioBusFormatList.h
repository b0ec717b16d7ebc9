#pragma once

#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"

#include <string>

namespace tessaron {

// The bus formats of a node's inputs or outputs. Abstract, so that the graph can hand a node a
// fixed-size list built on the stack or a growable one, with no difference to the node.
struct TESSARON_API AudioBusFormatList {
    virtual ~AudioBusFormatList() = default;
    virtual unsigned int getNumberOfBuses() const = 0;
    // The reference is writable. An index out of range is refused: the answer is a scratch
    // format that belongs to no bus.
    virtual AudioBusFormat& getBusFormat(unsigned int busIndex) const = 0;
    // Loads the formats of a list of the same length (any concrete kind); the base body does
    // nothing and is what the concrete assignments run first.
    virtual AudioBusFormatList& operator=(const AudioBusFormatList& other) = 0;

    void reset();
    // Every format set (true for no buses).
    bool isSet() const;
    // At least one format set (false for no buses).
    bool isPartlySet() const;

    bool operator==(const AudioBusFormatList& other) const;
    bool operator!=(const AudioBusFormatList& other) const { return !(*this == other); }

    // The first set format is the reference; a later set format that differs ends with false and
    // nothing changed; otherwise the reference is written into every format. A list with no set
    // format stays as it is and answers true.
    static bool matchBusFormats(AudioBusFormatList& list);
    // The same over a's formats followed by b's, except that no set format anywhere answers false.
    static bool matchBusFormats(AudioBusFormatList& a, AudioBusFormatList& b);

    // "[" + each format's text joined with ", " + "]".
    std::string toString() const;

protected:
    AudioBusFormatList() = default;
    AudioBusFormatList(const AudioBusFormatList&) = default;

    // What an out-of-range index answers: reset at every refusal, one per thread.
    static AudioBusFormat& refusedBusFormat();
};

} // namespace tessaron
