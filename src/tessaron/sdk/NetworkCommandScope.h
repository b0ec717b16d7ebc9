#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/net/ListenerReach.h"

#include <string>

namespace tessaron {

// Marks the calling thread, for the scope's life, as running a command that came over the
// network (TessaronJSONRPC with CommandSource::Network), with the reach of the server that took
// it. Whatever such a command makes the library read, on this thread, must lie inside the asset
// directories (TessaronSDK::resolveReadPath), and whatever listener it opens binds within that
// reach (ListenerReach); the host's own calls are never marked, so it reads any path it names and
// listens where it likes. Scopes nest: one made with marks false changes nothing, and a network
// scope inside another keeps what both reaches permit. Touches thread-local values only, never
// allocates: a data connection restores its command's origin on the audio thread.
//
// Used inside the library only.
class TESSARON_API NetworkCommandScope {
public:
    // Whether a command came from the network, and the reach of its server; carried to work done
    // later on its behalf (a data connection's deliveries).
    struct Origin {
        bool network = false;
        ListenerReach reach;
    };

    explicit NetworkCommandScope(bool marks = true, const ListenerReach& reach = ListenerReach()) noexcept;
    explicit NetworkCommandScope(const Origin& origin) noexcept;
    ~NetworkCommandScope();

    NetworkCommandScope(const NetworkCommandScope&) = delete;
    NetworkCommandScope& operator=(const NetworkCommandScope&) = delete;

    // Whether this thread runs a network command now.
    static bool isActive() noexcept;
    // Where a listener opened for it may bind; meaningful while isActive.
    static ListenerReach reach() noexcept;
    // Whether a listener for host may be opened now: always for the host's own calls, else within
    // the reach (ListenerReach::permits).
    static Result<void> permitsListener(const std::string& host);
    static Origin current() noexcept;

private:
    Origin previous;
};

} // namespace tessaron
