/*
 * Makes a short-lived self-signed certificate and its key by running openssl into a temporary
 * directory that the object owns.
 */
#include "support/TestCertificate.h"

#include <cstdlib>
#include <stdexcept>

namespace tessaron::test {

// directory is declared before both paths, so it already exists when their initialisers call
// directory.file.
TestCertificate::TestCertificate(const std::string& hostName)
    : certificate(directory.file("certificate.pem")), privateKey(directory.file("key.pem")) {
    // A P-256 key: generated in milliseconds, unlike RSA.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=" + hostName + " -addext subjectAltName=DNS:" + hostName +
                                ",IP:127.0.0.1 -keyout '" + privateKey + "' -out '" + certificate +
                                "' >/dev/null 2>&1";
    // The paths are single-quoted for the shell and openssl's output is discarded; -nodes leaves
    // the key unencrypted.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("openssl could not make a test certificate (scripts/install-deps installs it)");
    }
}

} // namespace tessaron::test
