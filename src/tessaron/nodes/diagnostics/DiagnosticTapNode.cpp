#include "tessaron/nodes/diagnostics/DiagnosticTapNode.h"

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Logger.h"
#include "tessaron/media/AudioEncoding.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

// The storage fixes what a tap can record.
constexpr unsigned int maxChannels = 2;
constexpr unsigned int maxSampleRate = 48000;

bool fitsStorage(unsigned int channels, unsigned int rate) {
    return channels >= 1 && channels <= maxChannels && rate >= 1 && rate <= maxSampleRate;
}

} // namespace

unsigned int DiagnosticTapNode::checkSeconds(int seconds) {
    constexpr int maxSeconds = static_cast<int>((std::numeric_limits<std::uint32_t>::max() - 1) / maxSampleRate);
    if (seconds < 1 || seconds > maxSeconds) {
        throw std::invalid_argument("A diagnostic recorder keeps 1 to " + std::to_string(maxSeconds) +
                                    " seconds, not " + std::to_string(seconds) + ".");
    }
    return static_cast<unsigned int>(seconds);
}

// One slot more than the frames kept at the highest rate: a ring of n frames takes n + 1 slots.
DiagnosticTapNode::DiagnosticTapNode(std::string tapName, DiagnosticRecorderNode& recorder, int seconds)
    : tapName(std::move(tapName)),
      recorder(recorder),
      seconds(checkSeconds(seconds)),
      storage(maxChannels, this->seconds * maxSampleRate + 1) {
    type = "TapNode";
    rebuildRing(maxSampleRate, maxChannels);
}

DiagnosticTapNode::~DiagnosticTapNode() = default;

void DiagnosticTapNode::rebuildRing(unsigned int rate, unsigned int channels) {
    // emplace destroys the old ring and builds the new one in place: no allocation.
    for (unsigned int c = 0; c < maxChannels; ++c) {
        if (c < channels) {
            rings[c].emplace(seconds * rate, storage.getChannelPointers()[c]);
        } else {
            rings[c].reset();
        }
    }
    sampleRate.store(rate);
    numberOfChannels.store(channels);
    rebuildPending = false;
}

bool DiagnosticTapNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (!AudioBusFormat::matchBusFormats(input, output)) {
        return false;
    }
    if (!input.isSet()) {
        return true;  // the graph reports the unset format
    }
    if (!fitsStorage(input.numberOfChannels, input.sampleRate)) {
        Logger::error("[DiagnosticRecorderNode] A tap records at most 2 channels at up to 48000 Hz, not " +
                      input.toString());
        return false;
    }
    // A save may be reading the ring right now: the next recorded block empties it.
    rebuildPending = true;
    return true;
}

bool DiagnosticTapNode::process(AudioBus& input, AudioBus& output) {
    const AudioBuffer<float>* block = input.getBuffer();
    if (block != nullptr && !recorder.isPaused()) {
        record(*block);
    }
    nodes::copyBus(input, output);
    return true;
}

void DiagnosticTapNode::record(const AudioBuffer<float>& block) {
    const unsigned int rate = block.getSampleRate();
    const unsigned int channels = block.getNumberOfChannels();
    if (!fitsStorage(channels, rate) || block.getIsInterleaved()) {
        return;
    }
    if (rebuildPending || rate != sampleRate.load(std::memory_order_relaxed) ||
        channels != numberOfChannels.load(std::memory_order_relaxed)) {
        rebuildRing(rate, channels);
    }
    // A block longer than the ring leaves only its newest frames.
    const unsigned int frames = block.getNumberOfFrames();
    const unsigned int kept = std::min(frames, seconds * rate);
    const unsigned int skipped = frames - kept;
    const unsigned int room = rings[0]->getAvailableItemsToProduce();
    for (unsigned int c = 0; c < channels; ++c) {
        if (room < kept) {
            rings[c]->discard(kept - room);
        }
        rings[c]->produce(block.getReadPointer(c) + skipped, kept);
    }
}

unsigned int DiagnosticTapNode::getNumberOfRecordedFrames() const { return rings[0]->getAvailableItemsToConsume(); }

bool DiagnosticTapNode::save(const std::string& path, Codec codec) {
    // The recorder has waited for the pause on every tap's behalf.
    if (!recorder.isSaving() || !recorder.isPaused()) {
        return false;
    }
    const unsigned int frames = getNumberOfRecordedFrames();
    if (frames == 0) {
        return false;
    }
    const unsigned int channels = numberOfChannels.load();
    buffer::AudioData<float> copy(channels, frames);
    for (unsigned int c = 0; c < channels; ++c) {
        rings[c]->read(copy.getChannelPointers()[c], frames);
    }
    // The encoder writes frame by frame whatever the view's layout, so a planar copy suffices.
    const AudioBuffer<float> recorded(channels, frames, false, sampleRate.load(), copy.getChannelPointers());
    const std::vector<std::uint8_t> bytes = encodeAudio(recorded, codec);
    if (bytes.empty()) {
        // Ogg, mp3 and apple encode nothing: better no file than an empty one.
        Logger::error("[DiagnosticRecorderNode] Nothing to write: the codec gave no bytes.");
        return false;
    }
    const std::string fileName = path + (tapName.empty() ? "" : "_" + tapName) + "." + codecToString(codec);
    if (!FileSystem::writeFile(fileName, bytes.data(), bytes.size())) {
        Logger::error("[DiagnosticRecorderNode] Could not save output file.");
        return false;
    }
    return true;
}

} // namespace tessaron
