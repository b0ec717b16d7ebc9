#pragma once

#include "tessaron/net/http/HttpRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {

// Carries a streamed upload body from the network thread to an upload handler that is set up
// later, on the command thread (where the target directory is resolved). Until then the pieces
// that arrive are held, at most maxHeldBytes of them (more stops the transfer); setUp then runs
// the handler on the request head, which either installs its body callbacks (the held pieces and
// a completion that came meanwhile are replayed into them, in order, and later ones pass
// straight through) or has refused, in which case the rest of the body is turned away.
class UploadRelay {
public:
    UploadRelay(std::shared_ptr<http::HttpRequest> head, std::uint64_t maxHeldBytes);

    // The connection's onBodyChunk and onBodyComplete.
    bool receiveChunk(const std::vector<std::uint8_t>& chunk, bool isLast);
    void receiveCompletion(bool success, const std::string& error);

    // Runs the handler on the head; it answers a refusal itself, through head.sendResponse.
    void setUp(const std::function<void(http::HttpRequest& head)>& handler);

private:
    enum class Stage { Waiting, Streaming, Stopping, Refused };

    std::mutex mutex;
    std::shared_ptr<http::HttpRequest> head;
    const std::uint64_t maxHeldBytes;
    Stage stage = Stage::Waiting;
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> held;
    std::uint64_t heldBytes = 0;
    std::optional<std::pair<bool, std::string>> completion;
};

} // namespace tessaron
