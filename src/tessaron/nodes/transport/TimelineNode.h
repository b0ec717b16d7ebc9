#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioSourceNode.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tessaron {

// The transport of a graph: counts a play position in frames and carries it as audio, so nodes
// downstream learn the position of every frame through an ordinary connection. Each output is a
// stereo bus whose channel 0 holds the position of each frame as a float (0 while not playing) and
// whose channel 1 is silent; every output carries the same signal.
//
// Configuration: "numberOfOutputs" (1 to 64, default 4). Values: "bpm" (set only), "position"
// (get only, seconds). Actions, each answering true: "start", "pause", "stop",
// "setPosition" {"position"}, "loop" {"enabled", then "quantization" and "length" or "start" and
// "end"}, "reverse" {"enabled"}. None of them is registered, so the object's listings omit them.
//
// Threads: control calls only post requests in atomics; the audio thread takes them at the start
// of its next block (of several posted between two blocks the last command wins) and publishes the
// position once per block. Negotiation writes the sample rate that the control calls convert
// seconds with.
class TESSARON_API TimelineNode : public AudioSourceNode {
public:
    enum Command : std::int32_t { None = 0, Start = 1, Pause = 2, Stop = 3, Seek = 4 };

    TimelineNode();
    // Throws std::out_of_range when "numberOfOutputs" is outside 1..64, and the map's exceptions
    // for a mistyped value.
    explicit TimelineNode(const TSAnyMap& configuration);
    ~TimelineNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread.
    void start();
    void pause();
    void stop();
    void setPosition(float seconds);
    // Seconds of the last published position.
    float getPosition() const;
    void setBpm(float bpm);
    void setLoopEnabled(bool enabled);
    // Does not enable the loop.
    void setLoop(float startSeconds, float endSeconds);
    // A loop of `length` 4-beat bars that ends on the first multiple of `quantization` bars after
    // the current position, enabled. Refused (false, nothing changed) without a tempo or a sample
    // rate, or when quantization or length is not above 0.
    bool setQuantizedLoop(float quantization, float length);
    void setReverse(bool enabled);

    // frames / sampleRate in single precision; 0 while the rate is 0.
    static float frameToSeconds(std::int32_t frames, std::int32_t sampleRate);
    // seconds x sampleRate in single precision, truncated toward zero into the 32-bit range.
    static std::int32_t secondsToFrame(float seconds, std::int32_t sampleRate);

    // "bpm" (converted to int); other keys go to the base.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "position" (float seconds); other keys go to the base.
    Result<TSAny> getValue(const std::string& key) override;
    // The transport actions above; a missing or mistyped parameter is answered naming it. Other
    // names go to the base.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // Every set output format must be stereo and they must agree; unset outputs (buses nobody
    // reads) take the set one. False when none is set.
    bool setBusFormats(AudioBusFormatList& busFormats) override;
    // Advances by the new length while no bus carries a buffer.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Runs on the audio thread: no allocation, no lock. Outputs without a buffer are skipped; the
    // position advances all the same.
    bool produce(AudioBusList& buses) override;

private:
    // Written by negotiation, read by the control calls that convert seconds.
    std::atomic<std::uint32_t> sampleRate{0};
    // Audio thread only.
    bool playing = false;
    std::uint32_t negotiatedFrames = 0;

    std::atomic<std::int32_t> bpm{0};
    // Published by the audio thread once per block.
    std::atomic<std::int32_t> position{0};
    std::atomic<std::int32_t> seekTarget{0};

    // The settings the audio thread uses during a block, copied from the pending ones.
    std::atomic<bool> activeLoopEnabled{false};
    std::atomic<std::int32_t> activeLoopStart{0};
    std::atomic<std::int32_t> activeLoopEnd{0};
    std::atomic<bool> activeReverse{false};

    std::atomic<std::int32_t> appliedCommand{Stop};
    // The first block applies the initial stop.
    std::atomic<std::int32_t> pendingCommand{Stop};

    // Written by control calls.
    std::atomic<bool> pendingLoopEnabled{false};
    std::atomic<std::int32_t> pendingLoopStart{0};
    std::atomic<std::int32_t> pendingLoopEnd{0};
    std::atomic<bool> pendingReverse{false};
};

} // namespace tessaron
