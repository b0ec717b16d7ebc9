#pragma once

#include "tessaron/core/Export.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tessaron {

class Pipe;

// The process-wide table from pipe ID to live Pipe, through which pipe sources find pipes.
//
// Threads. Control threads add, rename and remove entries while audio threads look names up; the
// audio side takes no lock, allocates nothing and never waits:
// - The table is an immutable snapshot. A change builds a new snapshot on the control thread
//   under a writer mutex that readers never take and publishes it with one atomic store.
// - A reader opens a ReadScope, which counts itself in on the current generation's counter and
//   then loads the snapshot. Whatever it finds stays valid until the scope closes.
// - After publishing, the writer moves new readers to the other generation and waits until the
//   old generation has drained. Then no reader can hold the replaced snapshot, or a pipe that the
//   change took out, and the writer frees the snapshot on its own thread. The wait is as long as
//   the longest lookup in progress (one block copy); later readers do not prolong it.
// - waitForReaders is that wait alone, for owners of other data that readers use inside a scope.
class TESSARON_API PipeRegistry {
    class Snapshot;

public:
    // Created on first use and never destroyed, so pipes may outlive static destruction.
    static PipeRegistry& getInstance();

    PipeRegistry(const PipeRegistry&) = delete;
    PipeRegistry& operator=(const PipeRegistry&) = delete;

    // Any thread, audio threads included: no lock, no allocation, no wait. Scopes must not be
    // held by a thread that itself changes the registry.
    class TESSARON_API ReadScope {
    public:
        ReadScope();
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

        // The pipe registered under the name, or null; valid while the scope is open.
        Pipe* find(const std::string& name) const;

    private:
        const Snapshot* snapshot;
        unsigned int slot;
    };

    // Control thread. Registers the pipe under the name, replacing the entry of that name.
    void add(const std::string& name, Pipe& pipe);
    // Control thread. Moves the pipe's entry from oldName to newName; false (nothing changed)
    // when newName is registered already, the pipe's own name included.
    bool rename(Pipe& pipe, const std::string& oldName, const std::string& newName);
    // Control thread. Takes the entry under the name out when it is this pipe's (another pipe may
    // have replaced it), and returns once no reader can still reach the pipe.
    void remove(const std::string& name, const Pipe& pipe);
    // Control thread. Returns once every ReadScope opened before the call has closed.
    void waitForReaders();

private:
    PipeRegistry();
    ~PipeRegistry();

    // Under writerMutex: publishes next, waits for the readers of older snapshots, frees them.
    void publish(std::unique_ptr<const Snapshot> next);
    void drainGeneration();

    // Read by audio threads; all sequentially consistent (see ReadScope's constructor).
    std::atomic<const Snapshot*> current;
    std::atomic<unsigned int> generation{0};
    std::array<std::atomic<unsigned int>, 2> readers{};

    // Control side, under writerMutex.
    std::mutex writerMutex;
    std::unique_ptr<const Snapshot> published;
};

} // namespace tessaron
