#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaron {

// Carries out the start and stop of an object that owns threads (an engine's stream or server, a
// server node's server), one at a time, and never inside an event emission. Called inside one (by
// a listener or a data connection, on whatever thread emits: an engine's audio thread, its
// server's network thread, another engine's block), an operation could wait there for another
// thread, the emitting one included (a server cannot join its own thread, a stream cannot be
// closed from its own callback), or for an operation that waits for this thread. There it is put
// off: handed to DeferredWork::runLater, it runs once this thread has left its outermost emission,
// block and facade call (after a block, on the hand-off thread), in the order handed in, and the
// caller is answered with success at once; a put-off operation that fails is logged at error
// level.
//
// Threads: any thread. The operations take turns under this object's mutex, held for the whole
// of one. An operation may wait for a thread whose work emits events (join a server's io thread,
// close a stream): that work never waits for the mutex, since inside an emission run puts off and
// lock only tries. close, from the owner's destructor before what the operations use goes, drops
// put-off operations not yet begun and waits for the one running.
class TESSARON_API DeferredControl {
public:
    using Operation = std::function<Result<void>()>;

    DeferredControl();
    // Closes.
    ~DeferredControl();

    DeferredControl(const DeferredControl&) = delete;
    DeferredControl& operator=(const DeferredControl&) = delete;

    // Outside every emission runs the operation now, in its turn, and answers its result; inside
    // one puts it off and answers success. `name` names it in the log ("[WebSocketServerNode] stop").
    // An exception the operation throws passes to the caller when run now, and is logged when put off.
    Result<void> run(const std::string& name, Operation operation);

    // A turn for another change of the owner that must not meet an operation (a value that the
    // running object reads): outside every emission waits for it; inside one only tries, and the
    // lock then owns nothing while an operation (or another change) is under way.
    std::unique_lock<std::mutex> lock();

    // Put-off operations not yet begun are dropped; waits for one under way. Any thread but that
    // of an operation of this object.
    void close();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

} // namespace tessaron
