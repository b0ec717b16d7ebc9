/*
 * Turns WAV bytes into interleaved floats in two ways. decode parses a whole in-memory file and
 * converts all its samples at once. The Impl behind a decoder object keeps a parsed file on disk
 * and converts frames on request through a scratch buffer of about 64 KiB. Both paths go through
 * parseOrLog, so a parse failure always logs the same fixed line plus the parser's reason before
 * the caller fails.
 */
#include "tessaron/media/wav/WavDecoder.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/Precondition.h"
#include "tessaron/media/wav/WavFileByteSource.h"
#include "tessaron/media/wav/WavMemoryByteSource.h"
#include "tessaron/media/wav/WavParser.h"
#include "tessaron/media/wav/WavSampleEncoding.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

namespace tessaron {

namespace {

// Bytes of raw sample data fetched per file read; with a block align of 4 (16-bit stereo) that is
// 16384 frames.
constexpr std::size_t readScratchBytes = 65536;

// The refusal's reason is logged beside the fixed line callers may match: a readable file in a
// format we do not decode must not read as "not readable" alone. origin names the file, if any.
std::optional<WavStreamInfo> parseOrLog(const WavByteSource& source, const std::string& origin) {
    const Result<WavStreamInfo> parsed = WavParser::parse(source);
    if (parsed.isError()) {
        Logger::error("Could not create Wav reader for audio data");
        // The origin, when given, passes through logSafe before it is logged; decode passes none,
        // so its reason has no prefix.
        Logger::error("[WavDecoder] " + (origin.empty() ? std::string() : logSafe(origin) + ": ") + parsed.error().message);
        return std::nullopt;
    }
    return parsed.value();
}

} // namespace

struct WavDecoder::Impl {
    // file must stay declared before info: members initialize in declaration order, and parsing
    // reads from file.
    explicit Impl(const std::string& path) : file(openFile(path)), info(parseFile(file, path)) {
        // At least one frame per read, even when the block align exceeds the scratch size; the
        // scratch then holds exactly framesPerRead whole frames.
        framesPerRead = std::max<std::size_t>(1, readScratchBytes / info.blockAlign);
        scratch.resize(framesPerRead * info.blockAlign);
    }

    static WavFileByteSource openFile(const std::string& path) {
        try {
            return WavFileByteSource(path);
        } catch (const std::runtime_error&) {
            // Any failure to open is reported with the one fixed message that callers match.
            throw std::runtime_error("Path not readable");
        }
    }

    static WavStreamInfo parseFile(const WavFileByteSource& source, const std::string& path) {
        const std::optional<WavStreamInfo> parsed = parseOrLog(source, path);
        if (!parsed) {
            throw std::runtime_error("Path not readable");
        }
        return *parsed;
    }

    WavFileByteSource file;
    WavStreamInfo info;
    std::size_t framesPerRead = 1;
    std::vector<std::uint8_t> scratch;
};

bool WavDecoder::decode(const std::vector<std::uint8_t>& bytes, std::vector<float>& samples,
                        std::uint32_t& sampleRate, std::uint32_t& numberOfChannels) {
    const WavMemoryByteSource source(bytes.data(), bytes.size());
    const std::optional<WavStreamInfo> info = parseOrLog(source, {});
    if (!info) {
        return false;
    }
    // The count is backed by bytes that are there: at most one float per stored byte.
    const std::size_t count = std::size_t{info->numberOfFrames} * info->numberOfChannels;
    const std::size_t held = samples.size();
    try {
        // On success the held samples stay in front; when resize throws, samples and the out
        // arguments stay as they were.
        samples.resize(held + count);
    } catch (const std::bad_alloc&) {
        Logger::error("[WavDecoder] Not enough memory to decode " + std::to_string(count) + " samples.");
        return false;
    } catch (const std::length_error&) {
        Logger::error("[WavDecoder] Not enough memory to decode " + std::to_string(count) + " samples.");
        return false;
    }
    // Converts straight from the caller's bytes, starting at the data chunk, into the appended
    // tail.
    decodeWavSamples(source.getData() + info->dataOffset, samples.data() + held, count, info->encoding);
    sampleRate = info->sampleRate;
    numberOfChannels = info->numberOfChannels;
    return true;
}

WavDecoder::WavDecoder(const std::string& path) : impl(std::make_unique<Impl>(path)) {}

WavDecoder::~WavDecoder() = default;

std::uint32_t WavDecoder::getSampleRate() const { return impl->info.sampleRate; }
std::uint32_t WavDecoder::getNumberOfChannels() const { return impl->info.numberOfChannels; }
std::uint32_t WavDecoder::getNumberOfFrames() const { return impl->info.numberOfFrames; }

bool WavDecoder::readFrames(std::uint32_t startFrame, float* interleavedOut, std::uint32_t numberOfFrames) {
    const WavStreamInfo& info = impl->info;
    // Nothing is written in this case, not even zeros.
    if (startFrame >= info.numberOfFrames) {
        return false;
    }
    TESSARON_PRECONDITION(interleavedOut != nullptr || numberOfFrames == 0, false);
    const std::size_t channels = info.numberOfChannels;
    // Frames actually in the file; e.g. a file of 100 frames, startFrame 90 and 30 asked gives 10
    // read and 20 zeroed.
    const std::size_t available = std::min(numberOfFrames, info.numberOfFrames - startFrame);
    bool complete = true;
    std::size_t done = 0;
    while (done < available) {
        const std::size_t frames = std::min(impl->framesPerRead, available - done);
        // The byte offset is computed in 64 bits so that offsets in large files do not wrap.
        const std::uint64_t offset = info.dataOffset + (std::uint64_t{startFrame} + done) * info.blockAlign;
        // A short read stops the loop; only the frames decoded so far keep their data.
        if (!impl->file.readAt(offset, impl->scratch.data(), frames * info.blockAlign)) {
            complete = false;
            break;
        }
        decodeWavSamples(impl->scratch.data(), interleavedOut + done * channels, frames * channels, info.encoding);
        done += frames;
    }
    // Zeros whatever was not decoded: frames past the file's end and, after a failed read, the
    // rest of the request.
    std::fill(interleavedOut + done * channels, interleavedOut + std::size_t{numberOfFrames} * channels, 0.0f);
    return complete;
}

} // namespace tessaron
