#pragma once

#include "tessaron/audio/AudioAccessGuard.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"
#include "tessaron/media/Codec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessaron {

class AudioMemorySource;

// Plays a decoded file by a position signal: each output frame is the file's sample at the
// frame its input carries (channel 0 and what channel 1 adds, PositionSignal.h: exact within 2^48
// frames), less an offset. It keeps no play state; what plays and whether it plays follow from its
// input alone. Frames at negative (or NaN) positions, blocks without a loaded file and blocks
// without an input are silent. A mono file sounds on every output channel;
// the channels of a stereo file beyond the output's are dropped, outputs beyond the file's silent.
//
// Values: "offset", "startOffset", "endOffset" (seconds), "repeat" (set only; the last three need
// a loaded file and change nothing without one), "duration" (get only, milliseconds, 0 without a
// file). Action "load" {"audioFilePath", "codec"}: the path is resolved as AudioPlayer resolves
// it (AudioPlayerNode::resolveFilePath: "@user/..." and the other aliases, a leading "file://"),
// and on behalf of a network command it must lie inside the asset directories. The configuration
// is not read.
//
// Threads: the file is decoded on the control thread and converted there to the graph's rate when
// that is known, then handed over through an AudioAccessGuard: a block that meets a hand-over in
// progress is silent, the audio thread never waits, and the old file is freed on the control
// thread. A negotiation (often on the audio thread) only stores the rate and, when the file is at
// another, wakes a converter thread of the node's own (started by the first load), through atomic
// words: no lock, no allocation. The converter always converts to the newest negotiated rate, and
// after each hand-over looks at the rate again, so neither a load nor a conversion that a newer
// negotiation overtook leaves the file at a stale rate; blocks are silent while a request is
// unserved. Loads and the converter take turns on a mutex that the audio thread never takes, so a
// conversion always works on the file loaded last. Out of real time (setIsRealtime(false), as the
// offline renderer sets it for its render) the negotiation converts the file itself before it
// returns, taking that mutex: a render has no deadline, and blocks left silent for the converter
// would make renders differ.
class TESSARON_API SynchronizedAudioPlayerNode : public SingleBusAudioProcessorNode {
public:
    explicit SynchronizedAudioPlayerNode(const TSAnyMap& configuration = TSAnyMap());
    ~SynchronizedAudioPlayerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Replaces the file. A file that does not load throws AudioMemorySource's exceptions, a path
    // that AudioPlayerNode::resolveFilePath refuses std::runtime_error, and the previous one stays.
    void load(const std::string& path, Codec codec);
    bool hasSource() const;
    void setOffset(double seconds);
    void setStartOffset(double seconds);
    void setEndOffset(double seconds);
    void setRepeat(bool repeat);
    // The playable length of the file in milliseconds; 0 without one.
    double durationMs() const;
    // Whether blocks run against a real-time deadline; true at construction.
    void setIsRealtime(bool realtime);
    bool getIsRealtime() const;

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;
    // "load" ("audioFilePath", "codec"); a missing or mistyped parameter, an unknown codec and a
    // file that cannot be loaded are answered as errors. Other names go to the base.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // One format on both sides; a loaded file is converted to its rate off this thread (on it out
    // of real time).
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;

private:
    friend struct SynchronizedAudioPlayerNodeProbe;

    // Any thread: asks the converter to bring the file to the newest rate. No allocation, no lock.
    void requestConversion() noexcept;
    // Converter thread.
    void runConverter();
    // Converter thread, or the negotiating one out of real time: converts the file to the newest
    // rate until that stays put, and marks the requests made before it started as served.
    void convertToNegotiatedRate();

    // The newest negotiated rate: what the file is converted to.
    std::atomic<std::uint32_t> sampleRate{48000};
    // Whether sampleRate came from a negotiation (so that a load can convert at once).
    std::atomic<bool> negotiated{false};
    std::atomic<bool> realtime{true};
    std::atomic<std::uint32_t> numberOfChannels{2};
    // Seconds, placed in frames by each block at the negotiated rate: an offset set before the
    // first negotiation counts at the graph's rate, not at the default one.
    std::atomic<double> offsetSeconds{0.0};
    // Replaced under controlMutex and the guard's control side; read by blocks under its audio side.
    std::unique_ptr<AudioMemorySource> source;
    // The rate of source, 0 without one; set with it, read by negotiations without the guard.
    std::atomic<std::uint32_t> sourceRate{0};
    AudioAccessGuard sourceGuard;
    mutable std::mutex controlMutex;
    // Conversion requests made and served, counted; blocks are silent while they differ.
    // Requests count up on any thread and wake the converter; served is written under controlMutex.
    std::atomic<std::uint32_t> conversionRequests{0};
    std::atomic<std::uint32_t> conversionsServed{0};
    std::atomic<bool> converterStopping{false};
    std::thread converter;  // started under controlMutex by the first load
    // Tests only: set before the first load, called on the converter inside each of its hand-overs.
    void (*handOverProbe)(SynchronizedAudioPlayerNode&) = nullptr;
};

} // namespace tessaron
