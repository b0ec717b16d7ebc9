#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron {

// Makes a written file last through a power cut: first its data, then, once it is renamed, the
// directory entry that names it. A write-back failure (EIO, a full quota, a network file system)
// is reported only by these syncs, so a writer that answers for its file checks them.
//
// Tests watch the steps and make one fail through a hook; the library itself never sets one.
class TESSARON_API FileSync {
public:
    enum class Step { Data, Directory };
    // Runs before each step with the path concerned; answers 0 to let the step run, or an errno
    // value that the step then fails with instead.
    using Hook = int (*)(Step step, const std::string& path);

    // Syncs the data of the open file at path; false when the file system reports a failure.
    static bool syncData(int descriptor, const std::string& path);
    // Syncs the entries of the directory; false when it cannot be opened or synced, with errno
    // telling why.
    static bool syncDirectory(const std::string& directory);

    // Process-wide; nullptr removes it.
    static void setHook(Hook hook);
};

} // namespace tessaron
