#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"

// What the mono and stereo bus mergers share: N inputs of `channelsPerInput` channels each laid
// side by side into one output of N x channelsPerInput channels.
namespace tessaron::nodes {

// Set inputs first: they must agree and have channelsPerInput channels; the output takes their
// rate and frames with N x channelsPerInput channels (a set output is overwritten). Otherwise
// the output must be set with exactly that many channels, and every input takes its rate and
// frames with channelsPerInput channels.
bool negotiateMerger(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats,
                     unsigned int channelsPerInput);

// Output channel c carries channel c % channelsPerInput of input c / channelsPerInput, silent
// where that input is not connected. Runs on the audio thread: no allocation, no lock.
void mergeBuses(const AudioBusList& inBuses, const AudioBusList& outBuses, unsigned int channelsPerInput);

} // namespace tessaron::nodes
