#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/dsp/ADSREnvelope.h"
#include "tessaron/dsp/VoiceActivityDetector.h"
#include "tessaron/graph/AudioProcessorNode.h"

#include <atomic>

namespace tessaron {

// Lowers music (input 0) while a voice (input 1) speaks and puts out the ducked music on its one
// output, optionally with the voice mixed in. A VoiceActivityDetector on the voice's channel 0
// holds an ADSR envelope's gate on while it reports voice or hangover; the music is attenuated by
// 100 * e^2 dB for envelope value e (0.35 gives -12.25 dB). The attack rises to 0.35 over
// "attack", the envelope then moves at once to "duckingAmount" and holds it while the gate is
// on; the release falls from the level held to 0 over "release", so the gain recovers smoothly.
// Properties: "mixDuckingSignal", "duckingAmount" (0.35), "activationThreshold" (the detector's
// threshold, 0.2 at first whatever its description's default says), "attack" and "release"
// (0.28 s), "hold" (the detector's hangover, 2 s); values are stored unchecked.
//
// Formats: the output takes the music's format (or gives it); the voice defaults to the music's
// format in mono and must match its rate and block size, in any channel count. Blocks larger
// than the envelope scratch of 48000 frames are refused. An unconnected music input takes its
// sizes from the output (and reads as silence); an unconnected voice is silence. When mixing, a
// voice with fewer channels than the music lends its last channel to the remaining ones.
//
// Threads: properties and the force flag are atomics any thread may set; process runs on the
// audio thread and allocates nothing.
class TESSARON_API MusicDuckingNode : public AudioProcessorNode {
public:
    // The node reads no configuration keys.
    explicit MusicDuckingNode(const TSAnyMap& configuration = TSAnyMap());
    ~MusicDuckingNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    bool getMixDuckingSignal() const { return mixDuckingSignal.load(); }
    void setMixDuckingSignal(bool value) { mixDuckingSignal.store(value); }
    // Ducks whatever the detector says.
    bool getForceDucking() const { return forceDucking.load(); }
    void setForceDucking(bool value) { forceDucking.store(value); }
    float getDuckingAmount() const { return envelope.getSustain(); }
    void setDuckingAmount(float value) { envelope.setSustain(value); }
    float getActivationThreshold() const { return detector.getGainTriggerThreshold(); }
    void setActivationThreshold(float value) { detector.setGainTriggerThreshold(value); }
    float getAttack() const { return envelope.getAttack(); }
    void setAttack(float seconds) { envelope.setAttack(seconds); }
    float getRelease() const { return envelope.getRelease(); }
    void setRelease(float seconds) { envelope.setRelease(seconds); }
    float getHold() const { return detector.getHangoverDuration(); }
    void setHold(float seconds) { detector.setHangoverDuration(seconds); }

    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // Blocks no longer than its scratch, as at negotiation.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Audio thread: no allocation, no lock. False for a block larger than the scratch, without a
    // rate, or of interleaved buffers (nothing written).
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

private:
    void registerProperties();

    VoiceActivityDetector detector;
    ADSREnvelope envelope;
    buffer::AudioData<float> envelopeScratch;
    std::atomic<bool> forceDucking{false};
    std::atomic<bool> mixDuckingSignal{false};
};

} // namespace tessaron
