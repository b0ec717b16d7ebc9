/*
 * Holds an upload's body chunks and completion until setUp lets a handler fill in the request
 * head, then replays them into its onBodyChunk and onBodyComplete and passes later chunks straight
 * through. One mutex orders the arrival calls against setUp, and stage decides where each goes.
 */
#include "tessaron/net/control/UploadRelay.h"

namespace tessaron {

namespace {
constexpr char abortedByHandler[] = "Upload aborted by handler";
}

UploadRelay::UploadRelay(std::shared_ptr<http::HttpRequest> head, std::uint64_t maxHeldBytes)
    : head(std::move(head)), maxHeldBytes(maxHeldBytes) {}

bool UploadRelay::receiveChunk(const std::vector<std::uint8_t>& chunk, bool isLast) {
    std::lock_guard<std::mutex> lock(mutex);
    switch (stage) {
    case Stage::Waiting:
        // While waiting, a chunk that would take the held total past maxHeldBytes is refused
        // rather than held: with 900 held and a limit of 1000, a 200-byte chunk returns false.
        if (heldBytes + chunk.size() > maxHeldBytes) {
            return false;
        }
        heldBytes += chunk.size();
        held.emplace_back(chunk, isLast);
        return true;
    case Stage::Streaming:
        return head->onBodyChunk(chunk, isLast);
    case Stage::Stopping:
    case Stage::Refused:
        return false;
    }
    return false;
}

void UploadRelay::receiveCompletion(bool success, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    switch (stage) {
    case Stage::Waiting:
        completion.emplace(success, error);
        return;
    case Stage::Streaming:
    case Stage::Stopping:
        if (head->onBodyComplete) {
            head->onBodyComplete(success, error);
        }
        return;
    case Stage::Refused:
        return;
    }
}

void UploadRelay::setUp(const std::function<void(http::HttpRequest& head)>& handler) {
    std::lock_guard<std::mutex> lock(mutex);
    handler(*head);
    // A handler that sets no onBodyChunk refuses the body: the held chunks are dropped, and every
    // later chunk and completion is ignored.
    if (!head->onBodyChunk) {
        stage = Stage::Refused;
        held.clear();
        return;
    }
    stage = Stage::Streaming;
    for (const auto& [chunk, isLast] : held) {
        if (!head->onBodyChunk(chunk, isLast)) {
            // The connection still delivers the rest; it is turned away and the completion ends it.
            stage = Stage::Stopping;
            break;
        }
    }
    held.clear();
    if (completion && head->onBodyComplete) {
        // When a replayed chunk was refused, the held completion reports failure with the abort
        // message instead of its own.
        const bool stopped = stage == Stage::Stopping;
        head->onBodyComplete(completion->first && !stopped, stopped ? abortedByHandler : completion->second);
    }
}

} // namespace tessaron
