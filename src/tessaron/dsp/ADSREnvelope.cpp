/*
 * Runs the envelope's stage machine over a block, driving one LinearRamp toward each stage's
 * target over the stage's time. process loops until the block is filled. On each pass it checks
 * the gate, switches to Release, fills zeros or the sustain level directly, or asks writeRampStage
 * for ramp frames. When a ramp runs out inside the block, it moves on to the next stage. level
 * keeps the last value written, so a release or a restart continues from it. Stage targets and
 * times are read from the atomics only when a stage is entered.
 */
#include "tessaron/dsp/ADSREnvelope.h"

#include "tessaron/audio/SampleConversion.h"

#include <algorithm>
#include <type_traits>

namespace tessaron {

namespace {

// seconds x 1000 in single precision, truncated: 0.01 s is 10 ms (in double it would be 9).
// Negative and NaN times give 0, times beyond the unsigned range its largest value.
unsigned int wholeMilliseconds(float seconds) {
    const float ms = seconds * 1000.0f;
    // Also catches NaN, since every comparison with NaN is false.
    if (!(ms > 0.0f)) {
        return 0;
    }
    // A float at or above 2^32 would overflow the cast, so it saturates instead.
    return ms >= 4294967296.0f ? 4294967295u : static_cast<unsigned int>(ms);
}

template <typename T>
T toSample(float value) {
    if constexpr (std::is_same_v<T, short int>) {
        return floatToShortSample(value);
    } else {
        return value;
    }
}

} // namespace

ADSREnvelope::ADSREnvelope(float attack, float decay, float release, float peakLevel, float sustain)
    : attack(attack), decay(decay), release(release), peakLevel(peakLevel), sustain(sustain) {
    ramp.setCurrentValue(0.0f);
    ramp.setTargetValue(peakLevel);
    ramp.setRampTimeMs(wholeMilliseconds(attack));
}

float ADSREnvelope::stageTarget(Stage s) const {
    switch (s) {
    case Attack:
        return peakLevel.load();
    case Decay:
    case Sustain:
        return sustain.load();
    default:
        return 0.0f;
    }
}

float ADSREnvelope::stageSeconds(Stage s) const {
    switch (s) {
    case Attack:
        return attack.load();
    case Decay:
        return decay.load();
    case Release:
        return release.load();
    default:
        return 0.0f;
    }
}

template <typename T>
unsigned int ADSREnvelope::writeRampStage(T* values, unsigned int count, bool entered) {
    // Targets and times are set only on entry, so a parameter changed mid-stage waits until that
    // stage is next entered.
    if (entered) {
        ramp.setTargetValue(stageTarget(stage));
        ramp.setRampTimeMs(wholeMilliseconds(stageSeconds(stage)));
    }
    // written is 0 when the ramp has no frames left, and process then moves to the next stage
    // without writing.
    const unsigned int written = std::min(ramp.getRemainingFrames(), count);
    for (unsigned int i = 0; i < written; ++i) {
        values[i] = toSample<T>(ramp.getNextValue(1));
    }
    // When nothing was written, level is left as it was, so it still holds the last value actually
    // output.
    if (written > 0) {
        level = ramp.getCurrentValue();
    }
    return written;
}

template <typename T>
void ADSREnvelope::process(T* values, unsigned int numberOfFrames, unsigned int sampleRate) {
    // The rate is set every block, before any stage time is applied to the ramp.
    ramp.setSampleRate(sampleRate);
    // A difference between lastStage and stage is what tells writeRampStage that a stage was just
    // entered. Starting them equal lets a ramp stage carried over from the last block continue
    // without being reset.
    Stage lastStage = stage;
    unsigned int position = 0;
    while (position < numberOfFrames) {
        const bool gateIsOn = gate.load();
        if (!gateIsOn && stage != Release && stage != Idle) {
            lastStage = stage;
            stage = Release;
            // The ramp stands where the output is, unless the sustain level (written directly)
            // or a stage that took no frames left it elsewhere: release from what was written.
            if (ramp.getCurrentValue() != level) {
                ramp.setCurrentValue(level);
            }
            // Going round again lands in the Release case with lastStage differing from Release,
            // so the ramp is aimed at 0 over the release time.
            continue;
        }
        if (!gateIsOn && stage == Idle) {
            std::fill(values + position, values + numberOfFrames, toSample<T>(0.0f));
            level = 0.0f;
            return;
        }
        switch (stage) {
        case Idle:
            // A gate-on while idle always starts the attack from 0, whatever value the ramp held.
            ramp.setCurrentValue(0.0f);
            lastStage = Idle;
            stage = Attack;
            break;
        case Sustain: {
            // Sustain fills the rest of the block and returns, so a gate-off during sustain is
            // seen only at the next block.
            const float held = sustain.load();
            std::fill(values + position, values + numberOfFrames, toSample<T>(held));
            level = held;
            return;
        }
        case Release:
            // The ramp's current value is kept here, so the attack rises from wherever the release
            // had reached.
            if (gateIsOn) {
                lastStage = Release;
                stage = Attack;
                break;
            }
            [[fallthrough]];
        case Attack:
        case Decay:
            position += writeRampStage(values + position, numberOfFrames - position, lastStage != stage);
            // Example: with 10 frames left and a decay ramp of 4 frames, position advances by 4
            // and stage becomes Sustain. The next pass then fills the remaining 6 frames at the
            // sustain level.
            if (position < numberOfFrames) {  // the ramp ran out inside the block
                lastStage = stage;
                // The enum order gives Attack, then Decay, then Sustain; Release ends in Idle.
                stage = stage == Release ? Idle : static_cast<Stage>(stage + 1);
            }
            break;
        }
    }
}

// Explicit instantiations for float and 16-bit output, matching the extern declarations in the
// header.
template void ADSREnvelope::process<float>(float*, unsigned int, unsigned int);
template void ADSREnvelope::process<short int>(short int*, unsigned int, unsigned int);

} // namespace tessaron
