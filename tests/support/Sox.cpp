/*
 * Runs the sox command-line tool for tests and turns its conversion of a file into raw float
 * samples for comparison.
 */
#include "support/Sox.h"

#include "support/RunCommand.h"

#include "tessaron/core/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tessaron::test {

std::string sox(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"sox"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const CommandResult result = runCommand(command);
    // A non-zero exit records a non-fatal gtest failure showing the whole command, yet the output
    // is still returned so the test goes on.
    if (result.exitCode != 0) {
        std::string line;
        for (const std::string& word : command) {
            line += word + " ";
        }
        ADD_FAILURE() << line << "exited with " << result.exitCode << "\n" << result.standardOutput;
    }
    return result.standardOutput;
}

std::vector<float> soxSamples(const TemporaryDirectory& directory, const std::string& path) {
    const std::string raw = directory.file("sox.f32");
    // The scratch file has a fixed name, so each call overwrites the previous one.
    sox({path, "-t", "f32", raw});
    const std::vector<std::uint8_t> bytes = FileSystem::readFile(raw);
    // Trailing bytes short of a whole float are dropped; memcpy copies out of the byte buffer
    // without relying on its alignment.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace tessaron::test
