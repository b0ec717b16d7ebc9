#pragma once

#include "tessaron/sdk/TessaronJSONRPC.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessaron::test {

// A JSON-RPC client's side of events, in process: a TessaronJSONRPC that listens to objects'
// events and keeps the "processEvent" notifications it sends.
class JsonRpcEventListener {
public:
    JsonRpcEventListener();

    // Sends "addEventListener" for the event of the object; fails the test when it is refused.
    void listen(const std::string& objectURI, const std::string& eventName);

    // The notifications of every event raised before the call, in order.
    std::vector<std::string> notifications();

private:
    std::mutex mutex;
    std::vector<std::string> texts;
    // Last, so that it goes first, with the thread that calls back into the texts.
    TessaronJSONRPC rpc;
};

} // namespace tessaron::test
