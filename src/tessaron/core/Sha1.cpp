#include "tessaron/core/Sha1.h"

#include <openssl/sha.h>

namespace tessaron {

std::vector<uint8_t> sha1Digest(const std::string& data) {
    std::vector<uint8_t> digest(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

} // namespace tessaron
