/*
 * Reads this process's memory figures from /proc and from glibc's malloc statistics.
 */
#include "support/ResidentMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tessaron::test {

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    // The second statm field is the resident size, counted in pages.
    if (!(statm >> pages >> resident)) {
        return 0;
    }
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // VmHWM is given in kB; stoull skips the spaces after the colon and stops at the unit.
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
        }
    }
    return 0;
}

void resetPeakResident() {
    ::malloc_trim(0);
    // "5" resets the peak to the current resident size (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t heapBytesInUse() {
    const struct mallinfo2 usage = ::mallinfo2();
    // Bytes in use on the main heap plus bytes in separately mapped blocks.
    return usage.uordblks + usage.hblkhd;
}

} // namespace tessaron::test
