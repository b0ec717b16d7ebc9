#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaron {

// A file written under a temporary name beside its destination and moved there only when it is
// complete, so that readers never see half a file and a failure (or a writer that goes away
// mid-way) leaves nothing behind.
//
// The temporary file is created exclusively (nothing already there is reused) as a hidden
// ".tessaron-pending-<process>-<n>" entry of the destination's directory, so the final move is a
// rename within one file system, and it is written only through the descriptor that creation
// gave: never reopened by name, since whoever can write the directory could put a link there. It
// is removed by discard() and by the destructor unless it was moved, and by the process's exit
// (return from main, exit, quick_exit) while it is still under way: from then on no temporary file
// is created and none is moved in, so a writer cut off by the exit leaves nothing (ExitSweep).
// A process killed outright leaves its ".tessaron-pending-<process>-<n>" files. One thread at a
// time.
//
// Its data is synced before the move and the directory after it (FileSync), so that after a power
// cut the name holds either the earlier file or the whole new one. A failed data sync fails the
// write; a failed directory sync comes when the new file is already in place, so it is logged at
// error level and the write stands.
//
// Every file the library writes to a named path goes through here: a full disk or any other
// failure leaves the earlier file as it was.
class TESSARON_API PendingFile {
public:
    enum class MoveOutcome { Moved, DestinationExists, Failed };

    // isOpen() is false when no temporary file can be created in the directory; errno then says
    // why (ECANCELED once the process is exiting).
    explicit PendingFile(const std::string& directory);
    // The directory a file for this destination is written in: the destination's own, "." for a
    // bare name.
    static std::string directoryOf(const std::string& destination);
    ~PendingFile();

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool isOpen() const;
    // Appends the bytes; false once writing has failed or the file was closed.
    bool write(const std::uint8_t* data, std::size_t size);
    // Flushes, syncs and closes; true only when every byte reached the file and the sync
    // succeeded. A failure found by this call leaves errno saying why.
    bool close();
    // Closes the file when it is open and moves it to the destination. With replace the
    // destination name is taken over, a symbolic link there included (it is replaced, not written
    // through); a directory, a device or a pipe there answers Failed. Without replace an existing
    // entry of that name is left alone and answers DestinationExists, checked by the move itself
    // so that a file appearing meanwhile is never overwritten. Any other outcome than Moved
    // leaves the temporary file in place for discard() and the destination as it was; Failed leaves
    // errno saying why (EISDIR for a directory, EEXIST for a device or a pipe, ECANCELED once the
    // process is exiting, else the failing call's). Moved means the new file, complete, is under
    // the destination name: also when the sync of the directory after the move fails, which is
    // logged at error level (a power cut may yet take the move back).
    MoveOutcome moveTo(const std::string& destination, bool replace);
    // Closes and removes the temporary file unless it was moved.
    void discard();

private:
    std::string temporaryPath;
    // Names the temporary file to the exit's sweep (ExitSweep).
    std::uint64_t sweepToken = 0;
    std::FILE* file = nullptr;
    bool writeFailed = false;
    bool closedCleanly = false;
};

} // namespace tessaron
