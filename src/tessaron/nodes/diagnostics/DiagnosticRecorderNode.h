#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"
#include "tessaron/media/Codec.h"
#include "tessaron/nodes/diagnostics/DiagnosticTapNode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// A pass-through processor that owns named taps: each tap, placed anywhere in a graph, keeps the
// most recent seconds of the audio passing it, and save writes each tap's audio to a file named
// after the tap. Not in the built-in catalogue: a host creates it and adds it and its taps to a
// graph by reference. The recorder must outlive every graph that runs it or its taps.
//
// Threads: save runs on a control thread. With the graph running, the recorder's own block sets
// "paused" from "saving", so taps stop recording from the first block after a save begins and
// resume from the first block after it ends; the recorder and its taps must therefore run on one
// audio thread. save reads the taps only once a block has acknowledged its own request (a block
// that read "saving" before the request could still unpause the taps), and gives up after a
// second without one. Without a running graph, save pauses the taps itself.
class TESSARON_API DiagnosticRecorderNode : public SingleBusAudioProcessorNode {
public:
    using TapNode = DiagnosticTapNode;

    // Throws std::invalid_argument for seconds outside what TapNode::checkSeconds accepts.
    explicit DiagnosticRecorderNode(int seconds);
    ~DiagnosticRecorderNode() override;

    // Control thread, not during a save. The recorder owns the tap; the host adds it to a graph.
    TapNode* createTap(const std::string& tapName);

    // Saves every tap, in order of creation, even after one failed; true when all succeeded.
    // False at once while another save runs, and without touching a tap when the running graph
    // did not pause them within a second.
    bool save(const std::string& path, Codec codec, bool graphRunning);

    bool isPaused() const { return paused.load(); }
    bool isSaving() const { return saving.load(); }

    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // paused := saving, then the block passes through; always true.
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;

private:
    bool waitForAcknowledgement(std::uint32_t request) const;

    const int seconds;
    std::vector<std::unique_ptr<TapNode>> taps;
    // Written by the audio thread (by save when no graph runs), read by both sides.
    std::atomic<bool> paused{false};
    std::atomic<bool> saving{false};
    // Each save's number, and the last one a block saw while pausing the taps.
    std::atomic<std::uint32_t> saveRequests{0};
    std::atomic<std::uint32_t> acknowledgedRequest{0};
};

} // namespace tessaron
