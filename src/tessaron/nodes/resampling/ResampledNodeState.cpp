/*
 * Implements the state the resampled sink and source share. configure builds and keeps the wrapped
 * node, and wrappedFormat checks a negotiated format against the channel and ring limits and
 * derives the wrapped node's format. The audio-thread helpers move frames through the converter
 * and the ring: a block is interleaved into scratch (or passed through for mono), converted into
 * the ring, and later taken out one block at a time and deinterleaved. interleave and takeBlock
 * share the interleaving scratch, so the interleaved input must be converted before a block is
 * taken.
 */
#include "tessaron/nodes/resampling/ResampledNodeState.h"

#include "tessaron/audio/Interleaving.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <cmath>

namespace tessaron {

namespace {
// The converter and both scratch buffers are sized for this many channels, and wrappedFormat
// refuses more.
constexpr unsigned int maxResampledChannels = 2;
constexpr unsigned int scratchFrames = 48000;
} // namespace

// Every buffer is allocated here, once, so the audio-thread helpers never allocate: the converter
// and both scratch buffers hold 2 x 48000 samples, and the ring holds ringSamples.
ResampledNodeState::ResampledNodeState(Kind kind)
    : kind(kind),
      prefix(kind == Kind::Sink ? "[ResampledSinkNode] " : "[ResampledSourceNode] "),
      wrappedKind(kind == Kind::Sink ? "Sink" : "Source"),
      converter(maxResampledChannels, scratchFrames),
      ring(ringSamples),
      convertedScratch(maxResampledChannels, scratchFrames),
      interleavingScratch(maxResampledChannels, scratchFrames) {}

ResampledNodeState::~ResampledNodeState() = default;

Node* ResampledNodeState::configure(TessaronObject& owner, const TSAnyMap& configuration,
                                    const std::function<bool(Node&)>& accepts) {
    for (const auto& [key, value] : configuration) {
        if (key == "sampleRate") {
            // This only stores the rate (resetting the converter on a change), so whether it comes
            // before or after "node" does not matter.
            setInternalSampleRate(requireFiniteNumber<unsigned int>(key, value));
        } else if (key == "node") {
            const Result<TessaronObject*> created = TessaronObjectFactory::createNode(TSAny::convert<TSAnyMap>(value), &owner);
            if (created.isError()) {
                Logger::error(prefix + "Could not create node: " + logSafe(created.error().message));
                return nullptr;
            }
            // Held in a unique_ptr so that a refused object is destroyed on each early return
            // below.
            std::unique_ptr<TessaronObject> object(created.value());
            auto* node = dynamic_cast<Node*>(object.get());
            if (node == nullptr) {
                Logger::error(prefix + "Could not create node.");
                return nullptr;
            }
            if (!accepts(*node)) {
                Logger::error(prefix + "The node is not a SingleBusAudio" + wrappedKind + "Node.");
                return nullptr;
            }
            // Ownership passes to createdNode only after every check; a second "node" key deletes
            // the node kept before it.
            object.release();
            createdNode.reset(node);
        } else {
            // An unknown key is logged but does not end the walk.
            Logger::error(prefix + "Unknown parameter: " + logSafe(key));
        }
    }
    // Null when no "node" key was given.
    return createdNode.get();
}

void ResampledNodeState::setInternalSampleRate(unsigned int sampleRate) {
    // Leftover converter state belongs to the old rate; setting the same rate again keeps it.
    if (sampleRate != internalSampleRate) {
        converter.reset();
    }
    internalSampleRate = sampleRate;
}

std::optional<AudioBusFormat> ResampledNodeState::wrappedFormat(bool hasWrappedNode, const AudioBusFormat& format) {
    if (!hasWrappedNode) {
        Logger::error(prefix + wrappedKind + "Node was not set.");
        return std::nullopt;
    }
    // Checked before the unset-format test, so a missing setting is logged even for an unset
    // format.
    if (internalSampleRate == 0) {
        Logger::error(prefix + "Internal sample rate was not set.");
        return std::nullopt;
    }
    if (!format.isSet()) {
        return std::nullopt;
    }
    // Example for a sink at 48000 Hz internal with an outer rate of 44100 Hz and 441 stereo
    // frames: the ring needs (441 + 481) x 2 = 1844 samples, well under 48000.
    if (format.numberOfChannels > maxResampledChannels ||
        !ringTakes(format.numberOfFrames, format.numberOfChannels, format.sampleRate)) {
        Logger::error(prefix + "Blocks of more than 2 channels or too many frames for the ring of " +
                      std::to_string(ringSamples) + " samples are not supported: " + format.toString());
        return std::nullopt;
    }
    // The first negotiation also resets, because negotiatedChannels starts at 0.
    if (format.numberOfChannels != negotiatedChannels) {
        converter.reset();
        ring.reset();
        negotiatedChannels = format.numberOfChannels;
    }
    // Kept for takesBlockLength, which checks later block lengths against it.
    negotiatedSampleRate = format.sampleRate;
    return AudioBusFormat(internalSampleRate, format.numberOfChannels, format.numberOfFrames);
}

bool ResampledNodeState::ringTakes(std::uint32_t frames, std::uint32_t channels, std::uint32_t sampleRate) const {
    // The ring must take a block and one converted block beside it (one frame more for the
    // converter's rounding).
    const double toRate = kind == Kind::Sink ? internalSampleRate : sampleRate;
    const double fromRate = kind == Kind::Sink ? sampleRate : internalSampleRate;
    // The +1 covers the converter rounding up. For a source with an internal rate of 96000 Hz and
    // an outer rate of 48000 Hz, 441 frames give ceil(220.5) + 1 = 222.
    const double converted = std::ceil(frames * toRate / fromRate) + 1.0;
    return (frames + converted) * channels <= ringSamples;
}

bool ResampledNodeState::takesBlockLength(std::uint32_t numberOfFrames) const {
    // False until a format has been negotiated and a rate set, since all three values start at 0.
    return negotiatedChannels != 0 && negotiatedSampleRate != 0 && internalSampleRate != 0 &&
           ringTakes(numberOfFrames, negotiatedChannels, negotiatedSampleRate);
}

bool ResampledNodeState::fits(const AudioBuffer<float>& buffer) {
    const unsigned int channels = buffer.getNumberOfChannels();
    // Stereo must be planar because takeBlock and interleave work on planar channels; mono passes
    // with either layout.
    return (channels == 1 || (channels == 2 && !buffer.getIsInterleaved())) &&
           buffer.getNumberOfFrames() * channels <= ringSamples;
}

unsigned int ResampledNodeState::convertIntoRing(const float* interleaved, unsigned int frames, unsigned int channels,
                                                 unsigned int fromRate, unsigned int toRate) {
    // Output is capped at the whole frames of free ring room, so the produce call below never
    // overflows the ring.
    const unsigned int capacity = ring.getAvailableItemsToProduce() / channels;
    float* converted = convertedScratch.getData();
    const unsigned int produced =
        converter.process(interleaved, converted, fromRate, toRate, frames, capacity, channels, false);
    // The converted scratch is free again once this returns, which lets the sink reuse it as the
    // target of takeBlock.
    ring.produce(converted, produced * channels);
    return produced;
}

bool ResampledNodeState::holdsBlock(unsigned int frames, unsigned int channels) const {
    return ring.getAvailableItemsToConsume() >= frames * channels;
}

void ResampledNodeState::takeBlock(float* const* planar, unsigned int frames, unsigned int channels) {
    // Mono needs no reordering, so it is consumed straight into the channel.
    if (channels == 1) {
        ring.consume(planar[0], frames);
        return;
    }
    float* interleaved = interleavingScratch.getData();
    ring.consume(interleaved, frames * channels);
    // This overwrites any interleave result still held in the scratch.
    buffer::deinterleaveSamples<float>(interleaved, planar, channels, frames);
}

const float* ResampledNodeState::interleave(const float* const* planar, unsigned int frames, unsigned int channels) {
    if (channels == 1) {
        // Mono makes no copy: the caller's channel is used as it is.
        return planar[0];
    }
    float* interleaved = interleavingScratch.getData();
    buffer::interleaveSamples<float>(planar, interleaved, channels, frames);
    return interleaved;
}

} // namespace tessaron
