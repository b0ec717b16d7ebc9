/*
 * Defines the interface's virtual destructor out of line, in the library.
 */
#include "tessaron/core/PlatformInfoProvider.h"

namespace tessaron {

PlatformInfoProvider::~PlatformInfoProvider() = default;

} // namespace tessaron
