#include "tessaron/core/Error.h"

#include <utility>

namespace tessaron {

Error::Error(std::string message) : message(std::move(message)) {}

} // namespace tessaron
