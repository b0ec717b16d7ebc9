#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/PlatformInfoProvider.h"

#include <string>

namespace tessaron {

// The POSIX platform provider. The system temporary directory is $TMPDIR when it names a
// directory, else /tmp. That directory is shared between users, so the provider answers a
// private directory inside it: "tessaron-<uid>" (mode 0700, created when missing). An existing
// one that is a symbolic link, not a directory or owned by another user is refused, and a fresh
// "tessaron-<uid>-XXXXXX" (mkdtemp, mode 0700) is made instead; the answer is empty only when
// that fails too (logged at error level).
//
// The environment is read once, at construction; later changes are not seen.
class TESSARON_API PosixPlatformInfoProvider : public PlatformInfoProvider {
public:
    // The process-wide instance, constructed on the first call and never destroyed.
    static PosixPlatformInfoProvider* getInstance();

    PosixPlatformInfoProvider();
    ~PosixPlatformInfoProvider() override;

    PosixPlatformInfoProvider(const PosixPlatformInfoProvider&) = delete;
    PosixPlatformInfoProvider& operator=(const PosixPlatformInfoProvider&) = delete;

    const char* getTemporaryDirectoryPath() const override;

private:
    std::string temporaryDirectoryPath;
};

} // namespace tessaron
