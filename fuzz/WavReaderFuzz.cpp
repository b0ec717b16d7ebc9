// WAV bytes from outside (uploads, remote loads) through the reader: any input is either refused or
// decoded within the checked limits, and the streaming reader, given the same bytes as a file,
// reads exactly the samples of the whole-file decode.
#include "tessaron/media/wav/WavDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The bytes as a file that needs no directory: an anonymous memory file reached through /proc.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : descriptor(::memfd_create("wav", MFD_CLOEXEC)) {
        check(descriptor >= 0);
        std::size_t written = 0;
        while (written < size) {
            const ssize_t count = ::write(descriptor, data + written, size - written);
            check(count > 0);
            written += static_cast<std::size_t>(count);
        }
    }
    ~MemoryFile() { ::close(descriptor); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor); }

private:
    int descriptor;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<float> samples;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    if (!tessaron::WavDecoder::decode(bytes, samples, sampleRate, channels)) {
        return 0;
    }
    check(channels >= 1 && channels <= 64 && sampleRate >= 1 && sampleRate <= 768000);
    check(samples.size() % channels == 0);
    // At least one stored byte per decoded sample.
    check(samples.size() <= size);

    const MemoryFile file(data, size);
    tessaron::WavDecoder stream(file.path());
    const std::size_t frames = samples.size() / channels;
    check(stream.getNumberOfFrames() == frames && stream.getNumberOfChannels() == channels &&
          stream.getSampleRate() == sampleRate);
    std::vector<float> streamed(std::size_t{channels} * 97);
    for (std::size_t frame = 0; frame < frames; frame += 97) {
        check(stream.readFrames(static_cast<std::uint32_t>(frame), streamed.data(), 97));
        const std::size_t count = std::min<std::size_t>(97, frames - frame) * channels;
        check(std::memcmp(streamed.data(), samples.data() + frame * channels, count * sizeof(float)) == 0);
    }
    return 0;
}
