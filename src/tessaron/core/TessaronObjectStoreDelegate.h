#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

class TessaronObject;

// Observer of the object store. Called on the thread that adds or removes the object, never
// while the store's lock is held; calls to one delegate never overlap. A removal may be reported
// more than once for the same object.
class TESSARON_API TessaronObjectStoreDelegate {
public:
    virtual ~TessaronObjectStoreDelegate();

    virtual void onObjectAdded(TessaronObject* object) = 0;
    virtual void onObjectRemoved(TessaronObject* object) = 0;
};

} // namespace tessaron
