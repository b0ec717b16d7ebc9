#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"

namespace tessaron {

// Buffer-level conversions between layouts, sample types and channel counts. Each checks the
// shapes of its two views and refuses a mismatch (reported; nothing written), so none reads or
// writes beyond the arrays its views address. The output's memory is written in place; its
// sample rate is not changed. No allocation, no lock, no state: all run on the audio thread.

// Interleaved (2 or more channels) to planar of the same shape.
template <typename T>
TESSARON_API void deinterleave(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer);
// Planar (2 or more channels) to interleaved of the same shape.
template <typename T>
TESSARON_API void interleave(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer);
// Float to 16-bit samples (limit to -1 .. 1, * 32767, truncated), same shape and layout.
TESSARON_API void floatToShortInt(const AudioBuffer<float>& inputBuffer, AudioBuffer<short int>& outputBuffer);
// 16-bit to float samples (x / 32767; in place through 32-bit integers, which clamps to -1 .. 1),
// same shape and layout.
TESSARON_API void shortIntToFloat(const AudioBuffer<short int>& inputBuffer, AudioBuffer<float>& outputBuffer);
// Copies the one input channel into every output channel.
template <typename T>
TESSARON_API void monoToMultiChannel(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer);
// Mixes every input channel into the mono output (see mixPlanarToMono).
template <typename T>
TESSARON_API void multiChannelToMono(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer, bool normalize);

extern template void deinterleave<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&);
extern template void deinterleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&);
extern template void interleave<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&);
extern template void interleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&);
extern template void monoToMultiChannel<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&);
extern template void monoToMultiChannel<float>(const AudioBuffer<float>&, AudioBuffer<float>&);
extern template void multiChannelToMono<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&, bool);
extern template void multiChannelToMono<float>(const AudioBuffer<float>&, AudioBuffer<float>&, bool);

} // namespace tessaron
