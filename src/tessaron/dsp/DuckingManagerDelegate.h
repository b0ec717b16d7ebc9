#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// Told by DuckingManager::process, on the host's thread, when the ducking level changes. Values
// are linear: 0 no ducking, 1 full ducking (-48 dB).
class TESSARON_API DuckingManagerDelegate {
public:
    // Every change of level.
    virtual void onDuckingChanged(float linearDucking) = 0;
    // A change that reached the target level or 0 (after onDuckingChanged of the same value).
    virtual void onDuckingSettled(float linearDucking) = 0;
    virtual ~DuckingManagerDelegate();
};

} // namespace tessaron
