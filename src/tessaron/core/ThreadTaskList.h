#pragma once

// Internal: for the library's own sources only.

#include <functional>
#include <vector>

namespace tessaron {

// A list of work kept for one thread (declared `thread_local ThreadTaskList name;`) whose storage
// does not end with the thread's thread_local objects. At exit glibc destroys the exiting thread's
// thread_local objects before the statics, and a host's static destructors and atexit handlers may
// still make facade calls on that thread that defer work: a thread_local vector would by then be
// freed, and a push into it writes into freed memory and frees it again. This object is trivially
// destroyed, so it stays usable for the whole life of its thread; its vector is made on first use
// and freed when the thread's thread_local objects go. A list made after that (a call at exit) is
// freed by release once it is empty again, since nothing else would.
//
// Threads: the declaring thread only.
class ThreadTaskList {
public:
    using Tasks = std::vector<std::function<void()>>;

    constexpr ThreadTaskList() noexcept = default;

    // The list, made on first use. Allocates the first time, then as a vector does.
    Tasks& get();
    // The list, or null while none has been made.
    Tasks* find() const noexcept { return tasks; }
    // To call once the work has been taken out: frees the list when this thread's thread_local
    // objects have already gone, keeps it (and its capacity) otherwise, so a thread in its steady
    // state (an audio thread handing a deletion off) frees nothing here.
    void release() noexcept;

private:
    friend struct ThreadTaskListAccess;

    Tasks* tasks = nullptr;
    // The thread's other lists, freed together when its thread_local objects go.
    ThreadTaskList* next = nullptr;
};

} // namespace tessaron
