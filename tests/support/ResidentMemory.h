#pragma once

#include <cstddef>

namespace tessaron::test {

// The resident memory of this process, in bytes (0 when /proc cannot tell): a server in the
// test's own process shows what a peer makes it hold.
std::size_t residentBytes();

// The most resident memory this process has had since the last resetPeakResident (or its start),
// in bytes (0 when /proc cannot tell): what a call costs at its height, though it frees it all
// before returning. The reset also hands memory that malloc keeps free back to the system, so
// that the next call's pages show.
std::size_t peakResidentBytes();
void resetPeakResident();

// The bytes malloc has handed out and not had back, with its own overhead per block: what the
// values alive at this moment hold, exactly and whatever the pages around them.
std::size_t heapBytesInUse();

} // namespace tessaron::test
