/*
 * Passes its audio through while its taps record. save pauses the taps through a handshake with
 * the audio thread. It claims the saving flag, draws a new request number and waits until process
 * copies that number into acknowledgedRequest. Only then does each tap save. process sets paused
 * from saving on every block. When no graph is running, save sets paused itself.
 */
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"

#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"

#include <chrono>
#include <thread>

namespace tessaron {

DiagnosticRecorderNode::DiagnosticRecorderNode(int seconds)
    : seconds(static_cast<int>(TapNode::checkSeconds(seconds))) {}

DiagnosticRecorderNode::~DiagnosticRecorderNode() = default;

DiagnosticRecorderNode::TapNode* DiagnosticRecorderNode::createTap(const std::string& tapName) {
    // The node owns each tap. The returned pointer lives as long as the node.
    taps.push_back(std::make_unique<TapNode>(tapName, *this, seconds));
    return taps.back().get();
}

bool DiagnosticRecorderNode::waitForAcknowledgement(std::uint32_t request) const {
    // One block of a running graph answers; a second is many blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (acknowledgedRequest.load() != request) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool DiagnosticRecorderNode::save(const std::string& path, Codec codec, bool graphRunning) {
    bool idle = false;
    // Only one save can run at a time. A second caller gets false at once.
    if (!saving.compare_exchange_strong(idle, true)) {
        return false;
    }
    // fetch_add returns the old count, so adding 1 gives the new number: 0 becomes 1.
    const std::uint32_t request = saveRequests.fetch_add(1) + 1;
    bool result = true;
    if (!graphRunning) {
        paused = true;  // no audio thread will
    } else if (!waitForAcknowledgement(request)) {
        Logger::error("[DiagnosticRecorderNode] The taps did not pause: is the graph processing blocks?");
        result = false;
    }
    if (result) {
        for (const auto& tap : taps) {
            // The tap's save is called before the && is evaluated, so every tap is saved even
            // after an earlier one has failed.
            result = tap->save(path, codec) && result;
        }
    }
    if (!graphRunning) {
        paused = false;
    }
    // The next block sees false and clears paused again.
    saving = false;
    return result;
}

bool DiagnosticRecorderNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return AudioBusFormat::matchBusFormats(input, output);
}

bool DiagnosticRecorderNode::process(AudioBus& input, AudioBus& output) {
    // The request first: a block that sees a save's number also sees that save's "saving".
    const std::uint32_t request = saveRequests.load();
    const bool isSaving = saving.load();
    paused = isSaving;
    if (isSaving) {
        // Echoes the request this block saw, which releases waitForAcknowledgement.
        acknowledgedRequest = request;
    }
    // The taps record, but the audio passes through unchanged.
    nodes::copyBus(input, output);
    return true;
}

} // namespace tessaron
