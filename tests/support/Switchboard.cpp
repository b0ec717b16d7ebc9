/*
 * Builds a host object with a single action, "run", whose handler invokes the stored work and
 * answers an empty success.
 */
#include "support/Switchboard.h"

#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <utility>

namespace tessaron::test {

Switchboard::Switchboard(std::function<void()> work) : TessaronObject("switchboard"), work(std::move(work)) {
    setObjectID("switchboard");
    setParentObject(&TessaronSDK::getInstance());
    registerAction("run", TSAnyMap{{"description", TSAny("Runs the work.")},
                                   {"handler", TSAny([this](const TSAnyMap&) -> Result<TSAny> {
                                        this->work();
                                        return makeSuccessResult<TSAny>(TSAny());
                                    })}});
    // Added to the store only after its ID, parent and action are set, so anything that finds it
    // there can already call "run".
    TessaronObjectStore::getInstance().addObject(this);
}

} // namespace tessaron::test
