#pragma once

#include "support/TemporaryDirectory.h"

#include <string>

namespace tessaron::test {

// A throwaway self-signed certificate for a host name (localhost unless given) and 127.0.0.1 with
// its private key (PEM), made with the openssl command in a temporary directory that goes with the
// object. Nothing of it is ever committed. Throws std::runtime_error when openssl fails.
class TestCertificate {
public:
    explicit TestCertificate(const std::string& hostName = "localhost");

    const std::string& certificateFile() const { return certificate; }
    const std::string& privateKeyFile() const { return privateKey; }

private:
    TemporaryDirectory directory;
    std::string certificate;
    std::string privateKey;
};

} // namespace tessaron::test
