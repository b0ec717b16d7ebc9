#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// Marks the calling thread, for the scope's life, as running a command that came over the
// network (TessaronJSONRPC with CommandSource::Network). Whatever such a command makes the
// library read, on this thread, must lie inside the asset directories
// (TessaronSDK::resolveReadPath); the host's own calls are never marked, so it reads any path it
// names. Scopes nest; one made with marks false changes nothing. Touches one thread-local value.
//
// Used inside the library only.
class TESSARON_API NetworkCommandScope {
public:
    explicit NetworkCommandScope(bool marks = true) noexcept;
    ~NetworkCommandScope();

    NetworkCommandScope(const NetworkCommandScope&) = delete;
    NetworkCommandScope& operator=(const NetworkCommandScope&) = delete;

    // Whether this thread runs a network command now.
    static bool isActive() noexcept;

private:
    bool wasActive;
};

} // namespace tessaron
