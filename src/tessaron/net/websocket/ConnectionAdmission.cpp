/*
 * Keeps a total count and one count per peer address under one mutex, against caps fixed at
 * construction. admit checks the total before the address and counts a connection only when both
 * have room. release undoes one admission and erases an address once its count falls to zero, so
 * the map holds only addresses with a nonzero count. The default total is derived from the
 * descriptor limit, which is first raised to the hard limit.
 */
#include "tessaron/net/websocket/ConnectionAdmission.h"

#include <sys/resource.h>

#include <algorithm>

namespace tessaron::websocket {
namespace {

constexpr std::size_t descriptorsKeptForTheProcess = 64;
constexpr std::size_t descriptorsPerConnection = 2;
constexpr std::size_t mostDefaultConnections = 1024;

} // namespace

// this->maxConnections names the member, already set because it is declared first; the parameter
// of the same name would be the raw argument. With a total of 1, half is 0, so the per-address cap
// is raised to 1.
ConnectionAdmission::ConnectionAdmission(std::size_t maxConnections, std::size_t maxPerAddress)
    : maxConnections(maxConnections > 0 ? maxConnections : defaultMaxConnections()),
      maxPerAddress(maxPerAddress > 0 ? maxPerAddress : std::max<std::size_t>(this->maxConnections / 2, 1)) {}

ConnectionAdmission::Verdict ConnectionAdmission::admit(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Checked before the map is touched, so a refusal for a full server adds no entry.
    if (total >= maxConnections) {
        return Verdict::ServerFull;
    }
    // operator[] inserts a zero count for an unseen address; that count is raised below, because a
    // zero count always passes the cap (at least 1).
    std::size_t& fromAddress = perAddress[address];
    if (fromAddress >= maxPerAddress) {
        return Verdict::AddressFull;
    }
    ++fromAddress;
    ++total;
    return Verdict::Admitted;
}

void ConnectionAdmission::release(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = perAddress.find(address);
    // An unknown address or a zero count is ignored, so total is never decremented past zero.
    if (found == perAddress.end() || found->second == 0) {
        return;
    }
    if (--found->second == 0) {
        perAddress.erase(found);
    }
    --total;
}

std::size_t ConnectionAdmission::defaultMaxConnections() {
    raiseDescriptorLimit();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return mostDefaultConnections;
    }
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // Example: a limit of 4096 fits (4096 - 64) / 2 = 2016, clamped to 1024; a limit of 100 fits
    // 18; a limit of 70 fits 3, raised to 8.
    const std::size_t fitting =
        descriptors > descriptorsKeptForTheProcess ? (descriptors - descriptorsKeptForTheProcess) / descriptorsPerConnection : 0;
    return std::clamp<std::size_t>(fitting, 8, mostDefaultConnections);
}

void ConnectionAdmission::raiseDescriptorLimit() {
    static std::once_flag raised;
    std::call_once(raised, [] {
        rlimit limit{};
        // The result of setrlimit is ignored.
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

} // namespace tessaron::websocket
