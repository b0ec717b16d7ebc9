#pragma once

// Internal: for the library's own sources only.

namespace tessaron {

// The library's statics live for the whole process. Threads that a host leaves running at exit
// (an engine's io thread, a stream's callback, the listeners and facade calls they run) use them
// while the process's statics are destroyed, and they use asio's too (its error categories, the
// key of its thread contexts, its service IDs), which no declaration of ours can keep. So the
// library is linked with __cxa_atexit wrapped (src/CMakeLists.txt): the destructors of its
// statics, ours and those of the headers it compiles, are never registered, and at exit only the
// hooks handed to runAtExit run. Most statics of ours also say so where they are declared (made as
// `*new T`); those on the audio path, whose first use must not allocate more, rely on this alone.
class ProcessLifetime {
public:
    ProcessLifetime() = delete;

    // Runs the hook when the process exits (or the library is unloaded), where a static built now
    // would be destroyed: before the statics built earlier, the host's among them. Must not throw.
    static void runAtExit(void (*hook)());
};

} // namespace tessaron
