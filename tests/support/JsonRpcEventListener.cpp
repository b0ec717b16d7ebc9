/*
 * Collects the notifications an in-process TessaronJSONRPC sends for subscribed events, keeping
 * them in a list that a mutex guards because the callback runs on another thread.
 */
#include "support/JsonRpcEventListener.h"

#include <gtest/gtest.h>

namespace tessaron::test {

JsonRpcEventListener::JsonRpcEventListener() {
    // Each push happens under the same mutex that notifications() takes before copying the list.
    rpc.setEventCallback([this](const std::string& notification) {
        const std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(notification);
    });
}

void JsonRpcEventListener::listen(const std::string& objectURI, const std::string& eventName) {
    const std::string reply = rpc.processCommand(R"({"id":1,"method":"addEventListener","params":{"objectURI":")" +
                                                 objectURI + R"(","eventName":")" + eventName + R"("}})");
    // Only checks that the reply holds a result member; the whole reply is printed when it does
    // not.
    EXPECT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
}

std::vector<std::string> JsonRpcEventListener::notifications() {
    // A command's reply follows the events raised before it.
    rpc.processCommand(R"({"id":2,"method":"getValue","params":{"objectURI":"tessaron","key":"objectType"}})");
    const std::lock_guard<std::mutex> lock(mutex);
    return texts;
}

} // namespace tessaron::test
