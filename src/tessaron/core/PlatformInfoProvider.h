#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// The platform-specific answers the library needs from the operating system.
class TESSARON_API PlatformInfoProvider {
public:
    virtual ~PlatformInfoProvider();

    // The directory for temporary files; "" when the platform gave none. Valid as long as the
    // provider lives.
    virtual const char* getTemporaryDirectoryPath() const = 0;
};

} // namespace tessaron
