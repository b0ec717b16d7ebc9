/*
 * Runs this test program again as a child whose library path holds only a copy of libtessaron, so
 * the TLS library cannot be loaded there. The environment variable puts the child in its role: it
 * tries to start a TLS server and a TLS client, prints each outcome, then starts a plain server.
 * The parent checks the child's exit code and the loader's reason in its output.
 */
#include "support/RunCommand.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificate.h"

#include "tessaron/net/websocket/WebSocketClient.h"
#include "tessaron/net/websocket/WebSocketKeys.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <dlfcn.h>

namespace tessaron::test {
namespace {

// Set only in the child's environment; its presence switches the test from launching to being
// launched.
constexpr const char* childVariable = "TESSARON_TEST_TLS_LIBRARY_MISSING";

// In the child: every way to start TLS refuses with the loader's reason, and plain TCP still works.
void refuseTlsWithoutTheLibrary() {
    const TestCertificate certificate;
    websocket::WebSocketServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.certificateChainFile = certificate.certificateFile();
    options.privateKeyFile = certificate.privateKeyFile();
    try {
        websocket::WebSocketServer server(options);
        std::cout << "server started\n";
    } catch (const std::system_error& error) {
        std::cout << "server: " << error.what() << "\n";
    }
    try {
        websocket::WebSocketClient client("wss://127.0.0.1:1/", {}, 60000, 60000);
        std::cout << "client started\n";
    } catch (const std::system_error& error) {
        std::cout << "client: " << error.what() << "\n";
    }
    // With no certificate or key the server uses plain TCP, which must still start without the TLS
    // library.
    options.certificateChainFile.clear();
    options.privateKeyFile.clear();
    websocket::WebSocketServer plain(options);
    std::cout << "plain server on " << plain.getPort() << "\n";
}

TEST(TlsLibrary, WithoutTheLibraryTlsServersAndClientsRefuseToStartSayingWhy) {
    if (std::getenv(childVariable) != nullptr) {
        refuseTlsWithoutTheLibrary();
        return;
    }
    // This program again, with libtessaron loaded from a folder that holds no TLS library.
    Dl_info library{};
    // dladdr on a function of libtessaron yields the path of the shared library actually loaded.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&websocket::computeAcceptKey), &library), 0);
    const TemporaryDirectory directory;
    // canonical resolves symlinks, so the real library file is copied, under the name the loader
    // looks for.
    const std::filesystem::path original = std::filesystem::canonical(library.dli_fname);
    std::filesystem::copy_file(original, directory.file("libtessaron.so.0"));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // env sets both variables for the child only, and the filter runs just this test there.
    const CommandResult result =
        runCommand({"env", "LD_LIBRARY_PATH=" + directory.path(), std::string(childVariable) + "=1", self,
                    "--gtest_filter=TlsLibrary.WithoutTheLibraryTlsServersAndClientsRefuseToStartSayingWhy"});
    // Exit code 0 means the plain server started; a throw there would fail the child.
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput;
    const std::string& output = result.standardOutput;
    EXPECT_NE(output.find("server: Could not load the TLS library: libtessaron-tls.so"), std::string::npos) << output;
    EXPECT_NE(output.find("client: Could not load the TLS library: libtessaron-tls.so"), std::string::npos) << output;
    EXPECT_NE(output.find("plain server on "), std::string::npos) << output;
}

} // namespace
} // namespace tessaron::test
