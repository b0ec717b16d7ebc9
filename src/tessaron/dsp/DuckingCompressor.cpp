/*
 * Gives the compressor interface its defaulted out-of-line virtual destructor.
 */
#include "tessaron/dsp/DuckingCompressor.h"

namespace tessaron {

DuckingCompressor::~DuckingCompressor() = default;

} // namespace tessaron
