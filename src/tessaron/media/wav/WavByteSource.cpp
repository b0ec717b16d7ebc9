/*
 * Defines the out-of-line virtual destructor of the abstract WAV byte source.
 */
#include "tessaron/media/wav/WavByteSource.h"

namespace tessaron {

WavByteSource::~WavByteSource() = default;

} // namespace tessaron
