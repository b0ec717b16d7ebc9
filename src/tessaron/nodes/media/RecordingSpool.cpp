#include "tessaron/nodes/media/RecordingSpool.h"

#include "tessaron/audio/SampleConversion.h"
#include "tessaron/core/PendingFile.h"
#include "tessaron/core/ExitSweep.h"
#include "tessaron/media/wav/WavHeader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tessaron {

static_assert(std::endian::native == std::endian::little, "16-bit samples are written in place as little-endian");

namespace {

// Samples copied per piece when the WAV file is written.
constexpr std::size_t pieceSamples = 1 << 16;
// Samples converted at a time when appending.
constexpr std::size_t appendPieceSamples = 1 << 13;
// Appends are a block at a time: gather them into large writes.
constexpr std::size_t appendBufferBytes = 1 << 20;

bool readFully(int descriptor, std::uint64_t offset, void* destination, std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(destination);
    while (count > 0) {
        const ssize_t got = ::pread(descriptor, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Writes the bytes at offset; answers how many reached the file before it refused the rest.
std::size_t writeAt(int descriptor, std::uint64_t offset, const void* source, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

} // namespace

RecordingSpool::RecordingSpool(std::string path) : path(std::move(path)) {}

RecordingSpool::~RecordingSpool() {
    close();
    removeOwnFile();
}

Result<void> RecordingSpool::open() {
    close();
    removeOwnFile();
    // Removed by the process's exit unless removed before; refused once the process is exiting.
    const ExitSweep::Created opened = ExitSweep::create(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened.descriptor < 0) {
        const int error = errno;
        // The spool's name tells a client nothing when the cause is the exit.
        if (error == ECANCELED) {
            return Error(ExitSweep::reasonFor(error));
        }
        return Error("could not create the spool file " + path + ": " + ExitSweep::reasonFor(error));
    }
    // Allocated here, on the control thread, not by the first append.
    if (!appendBuffer) {
        appendBuffer = std::make_unique<std::uint8_t[]>(appendBufferBytes);
        converted = std::make_unique<short int[]>(appendPieceSamples);
    }
    descriptor = opened.descriptor;
    sweepToken = opened.token;
    fileSize = 0;
    buffered = 0;
    size = 0;
    return Result<void>();
}

bool RecordingSpool::writeBuffered() {
    const std::size_t written = writeAt(descriptor, fileSize, appendBuffer.get(), buffered);
    fileSize += written;
    buffered -= written;
    if (buffered > 0) {
        std::memmove(appendBuffer.get(), appendBuffer.get() + written, buffered);
        return false;
    }
    return true;
}

bool RecordingSpool::append(const float* samples, std::size_t count) {
    if (descriptor < 0) {
        return false;
    }
    const std::size_t bytes = count * sizeof(short int);
    if (buffered + bytes > appendBufferBytes && !writeBuffered()) {
        return false;
    }
    // Converted a piece at a time: the buffer may hold an odd number of bytes after a short write.
    const bool direct = bytes > appendBufferBytes;
    std::uint64_t at = fileSize;
    for (std::size_t done = 0; done < count;) {
        const std::size_t piece = std::min(count - done, appendPieceSamples);
        floatToShortSamples(samples + done, converted.get(), static_cast<unsigned int>(piece));
        const std::size_t pieceBytes = piece * sizeof(short int);
        if (!direct) {
            std::memcpy(appendBuffer.get() + buffered, converted.get(), pieceBytes);
            buffered += pieceBytes;
        } else if (writeAt(descriptor, at, converted.get(), pieceBytes) == pieceBytes) {
            at += pieceBytes;
        } else {
            // Bytes past fileSize are never read; dropping them keeps the file to what is counted.
            [[maybe_unused]] const int trimmed = ::ftruncate(descriptor, static_cast<off_t>(fileSize));
            return false;
        }
        done += piece;
    }
    fileSize = at;
    size += bytes;
    return true;
}

bool RecordingSpool::readSpooled(std::uint64_t offset, void* destination, std::size_t count) const {
    auto* bytes = static_cast<std::uint8_t*>(destination);
    const std::size_t fromFile =
        offset < fileSize ? static_cast<std::size_t>(std::min<std::uint64_t>(count, fileSize - offset)) : 0;
    if (fromFile > 0 && !readFully(descriptor, offset, bytes, fromFile)) {
        return false;
    }
    if (count > fromFile) {
        std::memcpy(bytes + fromFile, appendBuffer.get() + (offset + fromFile - fileSize), count - fromFile);
    }
    return true;
}

namespace {

// The error, with the reason where the failing call gave one (the system's, or the exit's).
Error failedBecause(const char* what) {
    const int error = errno;
    return Error(std::string(what) + (error != 0 ? ": " + ExitSweep::reasonFor(error) : std::string()));
}

} // namespace

Result<void> RecordingSpool::writeWavFile(const std::string& outputPath, std::uint32_t sampleRate,
                                          std::uint32_t numberOfChannels) {
    std::unique_ptr<PendingFile> written;
    const Result<void> complete = writePendingWavFile(outputPath, sampleRate, numberOfChannels, written);
    if (complete.isError()) {
        return complete;
    }
    return moveIntoPlace(*written, outputPath);
}

Result<void> RecordingSpool::writePendingWavFile(const std::string& outputPath, std::uint32_t sampleRate,
                                                 std::uint32_t numberOfChannels,
                                                 std::unique_ptr<PendingFile>& written) {
    if (descriptor < 0 || numberOfChannels == 0) {
        return Error("no recording is open");
    }
    const std::uint64_t frames = size / (sizeof(short int) * numberOfChannels);
    if (frames == 0) {
        return Error("nothing was recorded");
    }
    const std::uint64_t samples = frames * numberOfChannels;
    const auto header =
        makeWavHeader(samples * sizeof(short int), sampleRate, numberOfChannels, WavSampleEncoding::Signed16);
    if (header[0] == 0) {
        return Error("the recording is too long for a WAV file");
    }
    try {
        // Written beside the destination, to be moved in when complete: a failed write keeps an
        // earlier recording of that name.
        errno = 0;
        auto output = std::make_unique<PendingFile>(PendingFile::directoryOf(outputPath));
        if (!output->isOpen()) {
            return failedBecause("could not create a file in its directory");
        }
        bool ok = output->write(header.data(), header.size());
        std::vector<short int> piece(std::min<std::uint64_t>(samples, pieceSamples));
        for (std::uint64_t done = 0; ok && done < samples;) {
            const auto count = static_cast<unsigned int>(std::min<std::uint64_t>(samples - done, piece.size()));
            ok = readSpooled(done * sizeof(short int), piece.data(), count * sizeof(short int));
            if (ok) {
                ok = output->write(reinterpret_cast<const std::uint8_t*>(piece.data()), count * sizeof(short int));
            }
            done += count;
        }
        // Closed and synced here, so that moving it in is only a rename.
        if (!ok || !output->close()) {
            return failedBecause("could not write the file");
        }
        written = std::move(output);
        return Result<void>();
    } catch (const std::exception& failure) {
        return Error(failure.what());
    }
}

Result<void> RecordingSpool::moveIntoPlace(PendingFile& written, const std::string& outputPath) {
    errno = 0;
    if (written.moveTo(outputPath, true) != PendingFile::MoveOutcome::Moved) {
        return failedBecause("could not put the file in its place");
    }
    return Result<void>();
}

void RecordingSpool::close() {
    if (descriptor >= 0) {
        writeBuffered();
        ::close(descriptor);
        descriptor = -1;
    }
}

void RecordingSpool::removeOwnFile() {
    ExitSweep::remove(sweepToken);
    sweepToken = 0;
}

} // namespace tessaron
