#include "support/Sox.h"

#include "tessaron/core/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tessaron::test {

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "could not run " << command;
        return output;
    }
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        output.append(chunk, got);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << output;
    return output;
}

std::vector<float> soxSamples(const TemporaryDirectory& directory, const std::string& path) {
    const std::string raw = directory.file("sox.f32");
    runCommand("sox '" + path + "' -t f32 '" + raw + "'");
    const std::vector<std::uint8_t> bytes = FileSystem::readFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace tessaron::test
