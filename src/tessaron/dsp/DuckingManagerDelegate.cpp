/*
 * Gives the delegate interface its defaulted out-of-line virtual destructor.
 */
#include "tessaron/dsp/DuckingManagerDelegate.h"

namespace tessaron {

DuckingManagerDelegate::~DuckingManagerDelegate() = default;

} // namespace tessaron
