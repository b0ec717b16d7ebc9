#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"
#include "tessaron/media/Codec.h"

#include <cstdint>
#include <vector>

namespace tessaron {

// The complete bytes of an audio file holding the buffer's samples at its sample rate.
// Wav: 16-bit PCM, each sample limited to [-1, 1], times 32767, truncated toward zero (so -1
// gives -32767, never -32768). Ogg and mp3 log "Ogg codec not supported" or "Mp3 codec not
// supported" and answer no bytes, so that the caller's write step fails; apple answers no bytes
// without a message.
TESSARON_API std::vector<std::uint8_t> encodeAudio(const AudioBuffer<float>& buffer, Codec codec);

// Whether encodeAudio writes the codec (only wav). Ogg and mp3 log the same errors as encodeAudio,
// so that writers that encode piece by piece refuse them the same way.
TESSARON_API bool canEncodeAudio(Codec codec);

} // namespace tessaron
