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
    // Outside every facade call, emission and block of this thread, which may still be running in
    // the object; the calls of other threads keep it meanwhile, and the last to end lets it go.
    DeferredWork::runLater([object = std::move(object), &store]() mutable {
        TessaronObject* const retired = object.get();
        store.releaseAfterCalls(retired, [object = std::move(object)]() mutable { object.reset(); });
    });
}

} // namespace tessaron
