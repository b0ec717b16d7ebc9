#pragma once

// Internal: for the library's own sources only.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tessaron {

// The files the library has under way and that must not outlive the process: PendingFile's hidden
// ".tessaron-pending-<process>-<n>" files beside their destinations and the recorders' spools
// ("tmp_recording_<n>_<process>" in the temporary directory). Whatever is still recorded here when
// the process exits is removed: at a return from main and at exit (ProcessLifetime::runAtExit),
// and at quick_exit (at_quick_exit). Only the file created is removed, never one that took its
// name since (the directories are shared).
//
// The sweep marks the process as exiting: from then on no such file is created and none is moved
// into place, so a render or an upload that a host's thread still runs during the exit ends
// without its file (its writes go on into the removed file, through its descriptor, and are lost).
// Creating, moving out and sweeping take one mutex, so each is whole before or after the sweep:
// it is held for a system call or two (open, fstat, rename, lstat, unlink), never on the audio
// path. Never destroyed: threads a host leaves running may still write while the statics go.
//
// A process killed outright (SIGKILL, a crash) runs no sweep: its files stay, under the names
// above, for the host to clear.
class ExitSweep {
public:
    ExitSweep() = delete;

    struct Created {
        // -1 when the file could not be created: errno says why, ECANCELED once the process is
        // exiting.
        int descriptor = -1;
        // Names the file for remove and moveOut.
        std::uint64_t token = 0;
    };

    // Creates the file (open with O_CREAT | O_EXCL added to flags, so nothing there is reused) and
    // records it, in one step with respect to the sweep.
    static Created create(const std::string& path, int flags, mode_t mode);
    // Removes the file, when its name still holds the file created, and forgets it; nothing once
    // the sweep has removed it. Token 0 is none.
    static void remove(std::uint64_t token) noexcept;
    // Runs move, which moves the file away from its name (a rename into place) and answers whether
    // it did; forgets the file when it did. False without running move once the process is
    // exiting, errno then ECANCELED: the sweep has removed the file.
    static bool moveOut(std::uint64_t token, const std::function<bool()>& move);

    // Why a file could not be made or moved, for an error a caller reads: "the process is exiting"
    // for the ECANCELED of the refusals above, the system's text for any other errno.
    static std::string reasonFor(int error);
};

} // namespace tessaron
