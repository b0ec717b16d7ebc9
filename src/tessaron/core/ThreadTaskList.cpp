#include "tessaron/core/ThreadTaskList.h"

#include <type_traits>

namespace tessaron {

static_assert(std::is_trivially_destructible_v<ThreadTaskList>,
              "a ThreadTaskList must outlive its thread's thread_local objects");

namespace {

// The lists of this thread that hold a vector, and whether its thread_local objects have gone.
// Trivially destroyed, so both stay readable after that.
thread_local ThreadTaskList* threadLists = nullptr;
thread_local bool threadLocalsGone = false;

// The one thread_local with a destructor: frees the thread's lists as its thread_local objects go
// (a thread's end, or the exit for the thread that exits).
struct ThreadLocalsEnd {
    ThreadLocalsEnd() = default;
    ThreadLocalsEnd(const ThreadLocalsEnd&) = delete;
    ThreadLocalsEnd& operator=(const ThreadLocalsEnd&) = delete;
    ~ThreadLocalsEnd();
};

void watchThreadLocalsEnd() {
    // Registered with the thread's other thread_local destructors on the first pass.
    thread_local ThreadLocalsEnd end;
    static_cast<void>(end);
}

} // namespace

struct ThreadTaskListAccess {
    static void freeAll() noexcept {
        threadLocalsGone = true;
        while (ThreadTaskList* const list = threadLists) {
            threadLists = list->next;
            list->next = nullptr;
            // Work still in it was handed in inside a scope the thread never left (exit was called
            // from there): it is dropped, as the thread_local vector it replaces dropped it.
            delete list->tasks;
            list->tasks = nullptr;
        }
    }
};

namespace {

ThreadLocalsEnd::~ThreadLocalsEnd() { ThreadTaskListAccess::freeAll(); }

} // namespace

ThreadTaskList::Tasks& ThreadTaskList::get() {
    if (tasks == nullptr) {
        tasks = new Tasks;
        if (!threadLocalsGone) {
            watchThreadLocalsEnd();
            next = threadLists;
            threadLists = this;
        }
    }
    return *tasks;
}

void ThreadTaskList::release() noexcept {
    if (threadLocalsGone && tasks != nullptr && tasks->empty()) {
        delete tasks;
        tasks = nullptr;
    }
}

} // namespace tessaron
