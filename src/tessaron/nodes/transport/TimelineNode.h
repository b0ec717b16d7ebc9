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

// The transport of a graph: counts a play position in frames (64 bits, so it never wraps while
// playing) and carries it as audio, so nodes downstream learn the position of every frame through
// an ordinary connection. Each output is a stereo bus: channel 0 holds the position of each frame
// as a float (0 while not playing), exact up to 2^24 frames; channel 1 what that float leaves out
// (PositionSignal.h), so the two together are exact within 2^48 frames of 0. Every output carries
// the same signal.
//
// Configuration: "numberOfOutputs" (1 to 64, default 4). Values: "bpm" (set only), "position"
// (get only, seconds). Actions, each answering true: "start", "pause", "stop",
// "setPosition" {"position"}, "loop" {"enabled", then "quantization" and "length" or "start" and
// "end"}, "reverse" {"enabled"}. None of them is registered, so the object's listings omit them.
//
// Requests posted between two blocks: of "start", "pause" and "stop" the last one wins; a seek
// ("setPosition") is kept beside them and applied in the same block, the later of two seeks
// winning. "stop" returns to 0 as a seek to 0 would, so it replaces a seek posted before it, and a
// seek posted after it moves the stopped position. Seeks and plain loop bounds are kept in seconds
// and placed in frames by the block, so those given before the first negotiation (the rate is not
// known yet) land where they were asked for. Seconds pass as floats, in and out: far from 0 they
// land on the nearest float (steps of 2^-7 s around 24 h, 0.25 s around 30 days). The loop's end
// is tested once per block, after it, so a loop runs up to a block less a frame past its end.
//
// Threads: control calls, from any thread and from inside an emission, only post requests in
// atomics (a seek and a command share one word, changed whole); the audio thread takes them at the
// start of its next block and publishes the position once per block. Negotiation writes the sample
// rate that the block and the quantized loop convert with.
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
    // Refused (false, nothing posted) when the rate is known and the position lies 2^48 frames or
    // more from 0; NaN is refused too.
    bool setPosition(float seconds);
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

    // frames / sampleRate, rounded to a float; 0 while the rate is 0.
    static float frameToSeconds(std::int64_t frames, std::int32_t sampleRate);
    // seconds x sampleRate truncated toward zero into the 64-bit range: rounded to a float first
    // below 2^24 frames, exact beyond.
    static std::int64_t secondsToFrame(float seconds, std::int32_t sampleRate);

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
    // Posts a play command, keeping a posted seek.
    void postCommand(Command command);
    // Audio thread: the bounds of the quantized loop asked for in `request`, placed from `from`.
    void placeQuantizedLoop(std::uint64_t request, std::int64_t from, std::int32_t rate);

    // Written by negotiation, read by blocks and the quantized loop.
    std::atomic<std::uint32_t> sampleRate{0};
    // Audio thread only.
    bool playing = false;
    std::uint32_t negotiatedFrames = 0;
    // The last quantized loop placed, if any.
    bool quantizedLoopPlaced = false;
    std::int64_t quantizedLoopStart = 0;
    std::int64_t quantizedLoopEnd = 0;

    std::atomic<std::int32_t> bpm{0};
    // Published by the audio thread once per block.
    std::atomic<std::int64_t> position{0};

    // The settings the audio thread uses during a block, copied from the pending ones.
    std::atomic<bool> activeLoopEnabled{false};
    std::atomic<std::int64_t> activeLoopStart{0};
    std::atomic<std::int64_t> activeLoopEnd{0};
    std::atomic<bool> activeReverse{false};

    std::atomic<std::int32_t> appliedCommand{Stop};
    // The play command and the seek posted since the last block, in one word (layout in the
    // source); the first block applies the initial stop.
    std::atomic<std::uint64_t> pendingTransport;

    // Written by control calls. A plain loop's bounds in seconds (float bits), both in one word; a
    // quantized loop's quantization and length (float bits) in one word, taken by the next block,
    // which places it (its bounds in frames need two 64-bit words); pendingLoopQuantized tells
    // which loop counts.
    std::atomic<bool> pendingLoopEnabled{false};
    std::atomic<std::uint64_t> pendingLoopSeconds{0};
    std::atomic<std::uint64_t> pendingQuantizedLoop{0};
    std::atomic<bool> pendingLoopQuantized{false};
    std::atomic<bool> pendingReverse{false};
};

} // namespace tessaron
