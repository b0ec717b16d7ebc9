/*
 * Gives the abstract audio player source its out-of-line virtual destructor.
 */
#include "tessaron/media/sources/AudioPlayerSource.h"

namespace tessaron {

AudioPlayerSource::~AudioPlayerSource() = default;

} // namespace tessaron
