/*
 * Defines the interface's virtual destructor out of line, in the library.
 */
#include "tessaron/core/PropertyRegistryValueDelegate.h"

namespace tessaron {

PropertyRegistryValueDelegate::~PropertyRegistryValueDelegate() = default;

} // namespace tessaron
