/*
 * Defines the delegate interface's virtual destructor out of line, as a defaulted one.
 */
#include "tessaron/core/TessaronObjectStoreDelegate.h"

namespace tessaron {

TessaronObjectStoreDelegate::~TessaronObjectStoreDelegate() = default;

} // namespace tessaron
