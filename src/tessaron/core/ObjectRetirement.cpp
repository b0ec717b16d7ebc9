#include "tessaron/core/ObjectRetirement.h"

#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"

#include <utility>

namespace tessaron {

void ObjectRetirement::retire(std::shared_ptr<TessaronObject> object) {
    if (!object) {
        return;
    }
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    store.removeObject(object.get());
    // Run outside every facade call of this thread, so that none of its own calls is counted in
    // the object while it waits.
    DeferredWork::runLater([object = std::move(object), &store]() mutable {
        store.waitForCallsInside(object.get());
        object.reset();
    });
}

} // namespace tessaron
