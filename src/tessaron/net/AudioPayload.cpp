/*
 * Converts WebSocket audio payloads between little-endian bytes and host floats, either as new
 * vectors or into caller buffers. Both directions copy the bytes and then apply the same swap,
 * since reversing four bytes twice restores them.
 */
#include "tessaron/net/AudioPayload.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tessaron {
namespace {

// The wire order is little-endian; only a big-endian host has anything to swap.
void toOrFromWireOrder(std::uint8_t* bytes, std::size_t size) {
    if constexpr (std::endian::native == std::endian::big) {
        // Each whole four-byte group is reversed in place; on a little-endian host the if
        // constexpr discards this loop.
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            std::reverse(bytes + i, bytes + i + 4);
        }
    }
}

} // namespace

std::vector<float> bytesToFloats(const std::vector<std::uint8_t>& payload) {
    if (payload.size() % sizeof(float) != 0) {
        throw std::runtime_error("Payload size is not a multiple of float size (4 bytes).");
    }
    std::vector<float> samples(payload.size() / sizeof(float));
    // An empty payload returns here, so no zero-length buffer's data() reaches the copy.
    if (samples.empty()) {
        return samples;
    }
    readWireSamples(payload.data(), samples.data(), samples.size());
    return samples;
}

std::vector<std::uint8_t> floatsToBytes(const std::vector<float>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
    if (bytes.empty()) {
        return bytes;
    }
    writeWireSamples(samples.data(), bytes.data(), samples.size());
    return bytes;
}

void readWireSamples(const std::uint8_t* bytes, float* samples, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::memcpy(samples, bytes, count * sizeof(float));
    // The swap runs on the destination, so the caller's bytes stay untouched.
    toOrFromWireOrder(reinterpret_cast<std::uint8_t*>(samples), count * sizeof(float));
}

void writeWireSamples(const float* samples, std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::memcpy(bytes, samples, count * sizeof(float));
    toOrFromWireOrder(bytes, count * sizeof(float));
}

} // namespace tessaron
