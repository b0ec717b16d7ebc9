/*
 * Constructs the on-disk byte source by opening the path's file stream.
 */
#include "tessaron/media/wav/WavFileByteSource.h"

namespace tessaron {

WavFileByteSource::WavFileByteSource(const std::string& path) : file(path) {}

} // namespace tessaron
