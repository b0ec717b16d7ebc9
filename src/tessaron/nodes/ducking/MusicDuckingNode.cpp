/*
 * Negotiation ties the output to the music and the voice to the music's rate and block size. Each
 * block runs the voice's first channel through the detector and turns its status, or the force
 * flag, into the envelope's gate. The envelope is rendered into the scratch, each value is mapped
 * to a gain, and the ducked music, plus the voice when mixing, is written to the output. The
 * detector and envelope carry state from block to block.
 */
#include "tessaron/nodes/ducking/MusicDuckingNode.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/nodes/FloatProperty.h"
#include "tessaron/nodes/NodeSupport.h"

#include <algorithm>

namespace tessaron {

namespace {

namespace key = description::key;

// Interleaved mono has the same layout as planar, so only interleaved buffers of two or more
// channels are refused.
bool isInterleavedMultiChannel(const AudioBuffer<float>* buffer) {
    return buffer != nullptr && buffer->getIsInterleaved() && buffer->getNumberOfChannels() > 1;
}

} // namespace

MusicDuckingNode::MusicDuckingNode(const TSAnyMap&)
    : AudioProcessorNode(2, 1), envelope(0.28f, 0.0f, 0.28f, 0.35f, 0.35f),
      envelopeScratch(1, nodes::maxScratchFrames) {
    type = "MusicDuckingNode";
    registerProperties();
    detector.setHangoverDuration(2.0f);
}

MusicDuckingNode::~MusicDuckingNode() = default;

void MusicDuckingNode::registerProperties() {
    // Only this boolean is registered by hand; the float properties share registerFloatProperty
    // and forward to the envelope and detector setters.
    registerProperty("mixDuckingSignal",
                     TSAnyMap{{key::type, TSAny(description::type::boolean)},
                              {key::description, TSAny("Set boolean true to mix ducking audio signal into the output.")},
                              {key::defaultValue, TSAny(false)},
                              {key::getter, TSAny(TSAny::Getter([this] { return TSAny(getMixDuckingSignal()); }))},
                              {key::setter, TSAny(TSAny::Setter([this](const TSAny& value) {
                                   setMixDuckingSignal(TSAny::convert<bool>(value));
                               }))}});
    registerFloatProperty(
        *this, "duckingAmount",
        "The amount of ducking applied to the music signal. 0 means no ducking, 1 means maximum ducking.",
        {0.0f, 1.0f, 0.35f}, [this] { return getDuckingAmount(); }, [this](float value) { setDuckingAmount(value); });
    registerFloatProperty(
        *this, "activationThreshold",
        "The activation threshold for the ducking. The music signal will be ducked if the voice signal is above this "
        "threshold.",
        {0.0f, 1.0f, 0.1f}, [this] { return getActivationThreshold(); },
        [this](float value) { setActivationThreshold(value); });
    registerFloatProperty(
        *this, "attack", "The attack time of the ducking envelope.", {0.0f, 2.0f, 0.28f},
        [this] { return getAttack(); }, [this](float value) { setAttack(value); });
    registerFloatProperty(
        *this, "release", "The release time of the ducking envelope.", {0.0f, 2.0f, 0.28f},
        [this] { return getRelease(); }, [this](float value) { setRelease(value); });
    registerFloatProperty(
        *this, "hold",
        "The hold time of the ducking envelope. The time after the last detected voice activity when the ducking is "
        "still active.",
        {0.0f, 5.0f, 2.0f}, [this] { return getHold(); }, [this](float value) { setHold(value); });
}

NodeTypeInfo MusicDuckingNode::getNodeTypeInfo() {
    return nodes::builtInNodeType(
        "MusicDucking", "Music Ducking V2",
        "Ducks music signal based on voice signal. Music signal has to be connected to the first input bus, ducking "
        "voice signals have to be connected to the second input bus. Output is the ducked music signal.",
        {category::mixing, category::music});
}

// Either a set music format or a set output format fixes the other, and then the voice. A set
// voice alone gives a stereo music and output. Nothing set fails.
bool MusicDuckingNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    AudioBusFormat& music = inputBusFormats.getBusFormat(0);
    AudioBusFormat& voice = inputBusFormats.getBusFormat(1);
    AudioBusFormat& output = outputBusFormats.getBusFormat(0);
    const unsigned int maxFrames = envelopeScratch.getMaxNumberOfFrames();
    if (music.isSet() || output.isSet()) {
        if (music.isSet()) {
            // A set output that differs from the music fails; otherwise the music's format is
            // copied to the output.
            if (output.isSet() && output != music) {
                Logger::error("[MusicDuckingNode] Music input and output bus formats do not match. Input: " +
                              music.toString() + ", Output: " + output.toString());
                return false;
            }
            output = music;
        } else {
            music = output;
        }
        // Checked after the copy, so a block size taken from either side is bounded.
        if (music.numberOfFrames > maxFrames) {
            return false;
        }
        if (!voice.isSet()) {
            // With the music at 48000 Hz, 2 channels and 512 frames, an unset voice becomes 48000
            // Hz mono with 512 frames and is accepted with no further checks.
            voice = AudioBusFormat(music.sampleRate, 1, music.numberOfFrames);
            return true;
        }
        if (voice.sampleRate != music.sampleRate) {
            Logger::error("[MusicDuckingNode] Signal input and music input bus sample rates do not match. Input: " +
                          voice.toString() + ", Music: " + music.toString());
            return false;
        }
        // One block of gains serves both inputs, so the voice's block size must equal the music's.
        if (voice.numberOfFrames != music.numberOfFrames) {
            Logger::error(
                "[MusicDuckingNode] Signal input and music input bus number of frames do not match. Input: " +
                voice.toString() + ", Music: " + music.toString());
            return false;
        }
        return true;
    }
    if (voice.isSet()) {
        if (voice.numberOfFrames > maxFrames) {
            return false;
        }
        // The music and output are assumed to be stereo at the voice's rate and block size.
        music = AudioBusFormat(voice.sampleRate, 2, voice.numberOfFrames);
        output = music;
        return true;
    }
    // With no side set, there is nothing to derive a format from.
    return false;
}

bool MusicDuckingNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    return numberOfFrames <= envelopeScratch.getMaxNumberOfFrames();
}

bool MusicDuckingNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    const AudioBus& musicBus = inBuses.getBus(0);
    const AudioBus& voiceBus = inBuses.getBus(1);
    const AudioBus& outputBus = outBuses.getBus(0);
    const AudioBuffer<float>* music = musicBus.getBuffer();
    const AudioBuffer<float>* voice = voiceBus.getBuffer();
    AudioBuffer<float>* output = outputBus.getBuffer();
    // The block's sizes come from the music, or from the output while the music is unconnected.
    const AudioBuffer<float>* shape = music != nullptr ? music : output;
    // Neither the music nor the output gives a block size, so the block is skipped as a success.
    if (shape == nullptr) {
        return true;
    }
    const unsigned int frames = shape->getNumberOfFrames();
    const unsigned int sampleRate = shape->getSampleRate();
    // These checks run before the detector and envelope advance, so a refused block leaves their
    // state unchanged.
    if (frames > envelopeScratch.getMaxNumberOfFrames() || sampleRate == 0 || isInterleavedMultiChannel(music) ||
        isInterleavedMultiChannel(voice) || isInterleavedMultiChannel(output)) {
        return false;
    }

    const VoiceActivityDetector::Status status =
        detector.process(nodes::inputChannel(voiceBus, 0, frames), frames, sampleRate);
    // Any status other than NoVoice, hangover included, holds the gate on.
    if (forceDucking.load() || status != VoiceActivityDetector::NoVoice) {
        envelope.gateOn();
    } else {
        envelope.gateOff();
    }
    float* gains = envelopeScratch.getData();
    // The envelope advances even with no output connected, so it keeps following the voice.
    envelope.process(gains, frames, sampleRate);
    if (output == nullptr) {
        return true;
    }
    // Each envelope value e becomes the gain of -100·e² dB: e = 0 gives unity and e = 1 gives -100
    // dB.
    for (unsigned int f = 0; f < frames; ++f) {
        const float e = gains[f];
        gains[f] = dBToLinear(-100.0f * (e * e));
    }
    const bool mix = mixDuckingSignal.load();
    const unsigned int voiceChannels = voice != nullptr ? voice->getNumberOfChannels() : 0;
    const unsigned int channels = output->getNumberOfChannels();
    // Writing stops at the shorter of the block and the output buffer, so a short output is not
    // overrun.
    const unsigned int outputFrames = std::min(frames, output->getNumberOfFrames());
    for (unsigned int c = 0; c < channels; ++c) {
        float* out = output->getWritePointer(c);
        const float* in = nodes::inputChannel(musicBus, c, frames);
        // With a mono voice, min(c, 0) makes its only channel feed every output channel.
        const float* add = mix && voiceChannels > 0
                               ? nodes::inputChannel(voiceBus, std::min(c, voiceChannels - 1), frames)
                               : nullptr;
        for (unsigned int f = 0; f < outputFrames; ++f) {
            // A missing music channel contributes silence, leaving only the mixed voice or zeros.
            out[f] = (in != nullptr ? in[f] * gains[f] : 0.0f) + (add != nullptr ? add[f] : 0.0f);
        }
    }
    return true;
}

} // namespace tessaron
