// Replays a fuzz target's corpus without libFuzzer: every regular file of the folder given as the
// only argument is passed once to LLVMFuzzerTestOneInput. A crash or sanitizer report fails the
// test, and so does an input slower than slowInputSeconds (the fuzzer keeps the inputs that took
// it over 2 s, and the replay must catch them if they are slow again); a missing or empty folder
// passes (nothing to replay yet).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Above the fuzzer's 2 s, for the slower sanitizer builds the corpus is also replayed in; an
// input whose cost grows with the square of its size takes far longer still.
constexpr double slowInputSeconds = 10.0;

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::cout << "No corpus at " << folder << "\n";
        return 0;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    int slowInputs = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto start = std::chrono::steady_clock::now();
        // A null pointer for an empty input, as libFuzzer may pass.
        LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > slowInputSeconds) {
            std::cerr << "Slow input " << file << ": " << seconds << " s\n";
            ++slowInputs;
        }
    }
    std::cout << "Replayed " << files.size() << " inputs from " << folder << "\n";
    return slowInputs == 0 ? 0 : 1;
}
