#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"
#include "tessaron/media/Codec.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>

namespace tessaron {

class DiagnosticRecorderNode;

// One named tap of a DiagnosticRecorderNode, which creates and owns it (hosts know it as
// DiagnosticRecorderNode::TapNode): a pass-through processor that keeps the most recent seconds
// of the audio passing it, for the recorder to write to a file on request.
//
// Limits: the storage, allocated once, holds the recorder's seconds at 48000 Hz in 2 channels.
// Formats beyond that are refused at negotiation and never recorded. The ring holds exactly
// seconds x rate frames: on a change of rate or channel count, and after each negotiation, it is
// rebuilt empty in place over the storage, without allocating.
//
// Threads: blocks run on the audio thread, which records, and rebuilds the ring, only while the
// recorder is not paused. save runs on a control thread and reads the ring only once the recorder
// is paused, so the two never use the ring (or its rate and channel count) at the same time.
class TESSARON_API DiagnosticTapNode : public SingleBusAudioProcessorNode {
public:
    // Throws what checkSeconds throws.
    DiagnosticTapNode(std::string tapName, DiagnosticRecorderNode& recorder, int seconds);
    ~DiagnosticTapNode() override;

    // The seconds a tap can keep, from 1 up to where seconds x 48000 + 1 frames still fit 32 bits;
    // throws std::invalid_argument for any other count.
    static unsigned int checkSeconds(int seconds);

    const std::string& getTapName() const { return tapName; }

    // One format on both sides, of at most 2 channels and 48000 Hz; the ring starts again empty
    // from the next recorded block.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Keeps the block unless the recorder is paused, then passes it on unchanged; always true.
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;

    // Control thread, during the recorder's save, once it has paused the taps: writes what the
    // ring holds to path, "_" and the tap name (when not empty), "." and the codec's
    // name. False when the recorder is not saving or not paused, nothing was recorded, the codec
    // gave no bytes (no file is written then) or the file could not be written.
    bool save(const std::string& path, Codec codec);

    // Frames the ring holds; read it only while the recorder is paused or no block runs.
    unsigned int getNumberOfRecordedFrames() const;

private:
    void record(const AudioBuffer<float>& block);
    void rebuildRing(unsigned int rate, unsigned int channels);

    const std::string tapName;
    DiagnosticRecorderNode& recorder;
    const unsigned int seconds;
    buffer::AudioData<float> storage;

    // Audio thread (and construction): one ring per channel, each over its storage channel;
    // disengaged beyond the channel count. A ring of n frames takes n + 1 slots.
    std::array<std::optional<RingBuffer<float>>, 2> rings;
    bool rebuildPending = false;
    // Written on the audio thread, read by save.
    std::atomic<unsigned int> numberOfChannels{2};
    std::atomic<unsigned int> sampleRate{48000};
};

} // namespace tessaron
