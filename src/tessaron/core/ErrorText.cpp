#include "tessaron/core/ErrorText.h"

namespace tessaron {

namespace {

// A plain bool: nothing to construct or destroy, so reading it at thread or process exit is safe.
thread_local bool textWanted = true;

} // namespace

bool ErrorText::isWanted() noexcept { return textWanted; }

ErrorText::Scope::Scope(bool wanted) noexcept : setting(&textWanted), previous(*setting) { *setting = wanted; }

ErrorText::Scope::~Scope() { *setting = previous; }

} // namespace tessaron
