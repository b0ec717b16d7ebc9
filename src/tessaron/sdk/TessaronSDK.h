#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TessaronObject.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaron {

// The root of the object model: the object "tessaron" (its ID, type and URI), parent of every
// engine and extension, created on first use and alive until the process ends.
class TESSARON_API TessaronSDK : public TessaronObject {
public:
    // The root, created on first use with the ID "tessaron", no parent and an entry in the object
    // store. Thread-safe: concurrent first calls create one root, and a construction that throws
    // leaves nothing behind, so the next call tries again.
    static TessaronSDK& getInstance();

    // The root's initialised flag (creates the root on first use). Once set it is never cleared.
    static bool isInitialized();
    static std::string getVersionName();
    static std::uint32_t getBuildNumber();
    static std::uint32_t getMaxNumberOfFrames();

    ~TessaronSDK() override;

private:
    TessaronSDK();

    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
