/*
 * Drives a Node ws-client.js child process over line-based JSON. Each command is written to it as
 * one JSON object per line, and each line it prints is parsed as one event. nextEventOf filters
 * those events against one shared deadline.
 */
#include "support/WsTestClient.h"

#include "tessaron/core/Base64.h"

namespace tessaron::test {

// The CA file is passed as a second argument only when one is given.
WsTestClient::WsTestClient(const NodeEnvironment& node, const std::string& url, const std::string& caFile)
    : process(node, "ws-client.js", caFile.empty() ? std::vector<std::string>{url} : std::vector<std::string>{url, caFile}) {}

nlohmann::json WsTestClient::nextEvent(std::chrono::milliseconds timeout) {
    const auto line = process.readLine(timeout);
    if (!line) {
        // No line within the timeout becomes a synthetic timeout event rather than an exception.
        return {{"event", "timeout"}};
    }
    // A line that is not valid JSON makes parse throw.
    return nlohmann::json::parse(*line);
}

nlohmann::json WsTestClient::nextEventOf(const std::string& kind, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time shrinks with each skipped event and is clamped at zero, so readLine
        // never gets a negative timeout.
        nlohmann::json event = nextEvent(std::max(left, std::chrono::milliseconds(0)));
        // Only a matching or timeout event ends the loop. Any other event is dropped.
        if (event["event"] == kind || event["event"] == "timeout") {
            return event;
        }
    }
}

void WsTestClient::sendText(const std::string& text) {
    process.writeLine(nlohmann::json{{"send", text}}.dump());
}

void WsTestClient::sendBinary(const std::vector<std::uint8_t>& bytes) {
    // Binary payloads travel as Base64 inside the JSON line.
    process.writeLine(nlohmann::json{{"sendBinary", Base64::encode(bytes)}}.dump());
}

void WsTestClient::close() {
    process.writeLine(R"({"close":true})");
}

void WsTestClient::terminate() {
    process.writeLine(R"({"terminate":true})");
}

} // namespace tessaron::test
