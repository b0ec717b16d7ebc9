/*
 * Gives the loggers' output interface its out-of-line virtual destructor.
 */
#include "tessaron/core/LogDestination.h"

namespace tessaron {

LogDestination::~LogDestination() = default;

} // namespace tessaron
