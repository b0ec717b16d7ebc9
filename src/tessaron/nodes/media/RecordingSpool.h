#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaron {

class PendingFile;

// The raw file a recording is spooled through: interleaved 16-bit samples in machine order, no
// header, holding exactly what was appended since the last open. Samples are converted as they
// are appended (limited to [-1, 1] times 32767, truncated), so that the end of a recording only
// copies them behind a WAV header, read back through the spool's own descriptor.
//
// Appends are gathered in a buffer and written at known offsets. An append is taken whole or not
// at all: when the file refuses bytes (a full disk) the append answers false and leaves nothing
// behind, and what is buffered waits for the next write, so the spool always holds exactly the
// appends that answered true, in order.
//
// The file lives in a directory other processes may write to, so it is created exclusively
// (O_EXCL, no symbolic link followed, mode 0600) and only the file this spool created is ever
// removed: a name taken by someone else refuses the open instead of writing through it. The
// process's exit (return from main, exit, quick_exit) removes every spool file still on disk (a
// spool the host left open, its recorder still recording) and refuses later opens; the spools go
// on through their descriptors meanwhile (ExitSweep).
//
// Threads: one at a time. The recorder hands the spool between its control thread and the
// thread that appends.
class TESSARON_API RecordingSpool {
public:
    explicit RecordingSpool(std::string path);
    // Closes the file and removes it when it is still the one this spool created.
    ~RecordingSpool();

    RecordingSpool(const RecordingSpool&) = delete;
    RecordingSpool& operator=(const RecordingSpool&) = delete;

    const std::string& getPath() const { return path; }

    // Removes the file of an earlier open, then creates an empty one. When it cannot be created,
    // an error saying why, the spool then closed: "could not create the spool file <path>: <the
    // system's reason>" (the name taken, the directory missing or not writable), or "the process
    // is exiting".
    Result<void> open();
    bool isOpen() const { return descriptor >= 0; }
    // Appends the samples as 16-bit; false, with none of them kept, when the spool is closed or
    // the write failed.
    bool append(const float* samples, std::size_t count);
    // Bytes appended successfully since the last open.
    std::uint64_t getSize() const { return size; }
    // Writes the whole frames spooled so far as a 16-bit PCM WAV file at path, replacing a file
    // there only once the new one is complete (PendingFile). An error saying why (with the
    // system's reason for a failed write), with an earlier file left as it was and nothing new on
    // disk, when the spool is closed or holds no whole frame, and when the file could not be
    // written.
    Result<void> writeWavFile(const std::string& outputPath, std::uint32_t sampleRate, std::uint32_t numberOfChannels);
    // The same file, complete, synced and closed beside outputPath but not yet moved there, into
    // written: the caller moves it in (moveIntoPlace) or lets it go, which removes it. The errors
    // of writeWavFile before its move, with nothing new on disk.
    Result<void> writePendingWavFile(const std::string& outputPath, std::uint32_t sampleRate,
                                     std::uint32_t numberOfChannels, std::unique_ptr<PendingFile>& written);
    // Moves a file of writePendingWavFile to outputPath, replacing a file there; the error gives
    // the system's reason, the file then left for its owner to let go.
    static Result<void> moveIntoPlace(PendingFile& written, const std::string& outputPath);
    // Writes what is buffered and closes the file; it stays on disk until the next open or the
    // spool's end.
    void close();

private:
    void removeOwnFile();
    // Writes the buffer to the file; false when the file refused some of it, which stays buffered.
    bool writeBuffered();
    // Reads the spooled bytes at offset, from the file and the buffer behind it.
    bool readSpooled(std::uint64_t offset, void* destination, std::size_t count) const;

    std::string path;
    // Appended bytes not yet in the file; they follow its first fileSize bytes.
    std::unique_ptr<std::uint8_t[]> appendBuffer;
    std::size_t buffered = 0;
    // The samples of one piece of an append too large for the buffer, converted.
    std::unique_ptr<short int[]> converted;
    int descriptor = -1;
    // Bytes in the file, and in all (fileSize + buffered).
    std::uint64_t fileSize = 0;
    std::uint64_t size = 0;
    // Names the file this spool created (ExitSweep), so that a file put in its place is left
    // alone; 0 while none.
    std::uint64_t sweepToken = 0;
};

} // namespace tessaron
