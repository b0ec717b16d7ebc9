/*
 * Builds Errors; a literal message becomes empty while this thread's ErrorText setting wants no
 * text.
 */
#include "tessaron/core/Error.h"

#include "tessaron/core/ErrorText.h"

#include <utility>

namespace tessaron {

Error::Error(std::string message) : message(std::move(message)) {}

Error::Error(const char* message) : message(ErrorText::isWanted() ? message : "") {}

} // namespace tessaron
