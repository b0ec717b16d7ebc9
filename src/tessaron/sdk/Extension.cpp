/*
 * Base-class defaults for an extension: it is an object of type "extension", and both lifecycle
 * hooks succeed without doing anything.
 */
#include "tessaron/sdk/Extension.h"

namespace tessaron {

Extension::Extension() : TessaronObject("extension") {}

Extension::~Extension() = default;

Result<void> Extension::initialize(const TSAnyMap&) { return Result<void>(); }

Result<void> Extension::deinitialize() { return Result<void>(); }

} // namespace tessaron
