/*
 * Encodes bytes as Base64 text and decodes it back, using a 256-entry table built at compile time
 * from the alphabet. Encoding packs each three bytes into a 24-bit group and writes four 6-bit
 * indices, padding a final one or two bytes. Decoding reverses this four characters at a time; a
 * wrong length or any character outside the alphabet throws through refuse.
 */
#include "tessaron/core/Base64.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace tessaron {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t notInAlphabet = -1;

// Every byte value maps to notInAlphabet except the 64 alphabet characters, which map to their
// index; '=' is not in the table, so decode handles it by its position.
constexpr std::array<int8_t, 256> makeDecodingTable() {
    std::array<int8_t, 256> table{};
    for (int8_t& value : table) {
        value = notInAlphabet;
    }
    for (int index = 0; index < 64; ++index) {
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<int8_t>(index);
    }
    return table;
}

constexpr std::array<int8_t, 256> decodingTable = makeDecodingTable();

std::string encodeBytes(const uint8_t* data, std::size_t size) {
    std::string text;
    // One group of four characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 *
    // 4 = 8.
    text.reserve((size + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= size; index += 3) {
        const uint32_t group = (uint32_t{data[index]} << 16) | (uint32_t{data[index + 1]} << 8) | data[index + 2];
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const std::size_t remaining = size - index;
    // One leftover byte gives two characters: byte 0xFF makes group 0xFF0000, indices 63 and 48,
    // so the output is "/w==".
    if (remaining == 1) {
        const uint32_t group = uint32_t{data[index]} << 16;
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += "==";
    } else if (remaining == 2) {
        const uint32_t group = (uint32_t{data[index]} << 16) | (uint32_t{data[index + 1]} << 8);
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += '=';
    }
    return text;
}

[[noreturn]] void refuse() {
    throw std::runtime_error("Failed to decode Base64 string.");
}

// The cast to unsigned char keeps bytes above 127 from indexing the table with a negative value.
int sextet(char character) {
    const int value = decodingTable[static_cast<unsigned char>(character)];
    if (value == notInAlphabet) {
        refuse();
    }
    return value;
}

} // namespace

std::string Base64::encodeString(const std::string& data) {
    return encodeBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::string Base64::encode(const std::vector<uint8_t>& data) {
    return encodeBytes(data.data(), data.size());
}

std::vector<uint8_t> Base64::decode(const std::string& text) {
    // An empty text passes this check and decodes to an empty vector.
    if (text.size() % 4 != 0) {
        refuse();
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool lastGroup = index + 4 == text.size();
        // "=" may only close the text: "xy==" yields one byte, "xyz=" two.
        const bool twoPads = lastGroup && text[index + 2] == '=' && text[index + 3] == '=';
        // A '=' in any other place reaches sextet and throws, including "xy=z" in the last group
        // and a '=' in an earlier group.
        const bool onePad = lastGroup && !twoPads && text[index + 3] == '=';
        // For example, "TQ==" gives sextets 19 and 16, and group >> 16 is 19 * 4 + 1 = 77, a
        // single byte.
        const uint32_t group = (uint32_t(sextet(text[index])) << 18) | (uint32_t(sextet(text[index + 1])) << 12) |
                               (twoPads ? 0u : uint32_t(sextet(text[index + 2])) << 6) |
                               (twoPads || onePad ? 0u : uint32_t(sextet(text[index + 3])));
        // The cast keeps only the low 8 bits of each shifted group.
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (!twoPads) {
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        }
        if (!twoPads && !onePad) {
            bytes.push_back(static_cast<uint8_t>(group));
        }
    }
    return bytes;
}

} // namespace tessaron
