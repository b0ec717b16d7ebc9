#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"
#include "tessaron/media/Codec.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaron {

class PendingFile;

// A sink that records its input bus into an audio file. While recording, each block goes into a
// ring on the audio thread; a writer takes the frames out, interleaves them, converts them to the
// recording rate and appends them to a raw 16-bit spool file in the SDK's temporary directory
// ("tmp_recording_<n>_<process>", RecordingSpool). stop writes the spool out as a 16-bit WAV file.
//
// The writer is a thread of the node's own in real-time mode (the default), started by the first
// real-time recording and kept until the node goes: it wakes every second, or sooner when the ring
// (144000 frames: three seconds at 48 kHz) would otherwise be half full at the input rate, and the
// audio thread only copies into the ring. In non-real-time
// mode (the offline renderer's) the audio thread appends each block itself, without a ring, and a
// rate converter exists only when the negotiated input rate is not the recording's (blocks at
// another rate are then dropped and logged). A block that finds the ring without room for all of
// it is dropped whole and logged (rate-limited). start allocates what the mode needs.
//
// Recordings never mix: start empties the ring, the audio side appends only while recording and
// only into an open spool, and stop waits out a block in progress and the writer's append in
// progress, and drains what the ring still holds before it closes the spool.
//
// Built from a configuration (type "Recorder"): "numberOfRecordedChannels" (default 1) and
// "recordingSampleRate" (default 44100); it describes the property "outputFilePath" (default
// "@output/recording.wav") and the actions "start" and "stop". "start" answers start()'s error
// when the spool cannot be created. Paths that arrive this way must lie inside the asset
// directories (TessaronSDK::resolveAssetPath): the property refuses others, and "stop" answers an
// error naming the path, before it stops anything, when the path no longer does; "stop" while
// idle answers true; a recording that cannot be saved answers "Could not save recording to <path>:
// <why>" (nothing recorded, and whether a block came at all; the system's reason for a failed
// write; "the process is exiting" once the process has begun to exit, when no file is made).
// getValue also answers "isRealTime" (settable while idle) and "isRecording". Paths given to
// stop() in code are used as given.
//
// Channels: 1 to 64 (others throw std::out_of_range at construction). Rate conversion takes at
// most 2 channels: a wider recording at a rate other than its input's is refused at negotiation.
//
// Threads: start, stop, switchWriterMode and setIsRealtime may come from several threads at once
// (the control thread and a host's listener inside a block): each is one step against the others,
// taken in turn on a mutex of the node's; a stop that saves holds the others back until its file is
// written. No control call waits for the writer to end. consume on the audio thread takes no lock
// and allocates nothing. Destroy the node only while no block runs.
class TESSARON_API RecorderNode : public SingleBusAudioSinkNode {
public:
    // recordingSampleRate 0 takes the input bus's rate at negotiation.
    explicit RecorderNode(std::uint32_t recordingSampleRate = 0, std::uint32_t numberOfRecordedChannels = 2);
    explicit RecorderNode(const TSAnyMap& configuration);
    // Stops the writer and removes the spool; a recording still running is not saved. So with a
    // node still recording when the process exits: its spool is removed then (RecordingSpool).
    ~RecorderNode() override;

    // Starts a recording into an empty spool; nothing while recording. When the spool cannot be
    // created the node stays idle and the error says why: "Could not start recording: could not
    // create the spool file <spool>: <the system's reason>" (the temporary directory missing,
    // unwritable or full, the name taken), or "Could not start recording: the process is exiting"
    // once the process has begun to exit (its files are swept then and no new one is made).
    Result<void> start();
    // Ends the recording and writes the file (the codec must be wav). False when not recording or
    // when no file was written: nothing recorded, a codec that does not encode (an existing file
    // is then left as it is), a failed write, or the process exiting (a recording stopped then is
    // not saved).
    bool stop(const std::string& path, Codec codec);
    // stop, but the file is left complete beside path, in written, for the caller to move in
    // (PendingFile::moveTo) or let go, which removes it. When nothing was written, written stays
    // null and the error says why: "not recording", or why stop would not save it (logged).
    Result<void> stopIntoPendingFile(const std::string& path, Codec codec, std::unique_ptr<PendingFile>& written);
    bool getIsRecording() const;

    // Refused (logged) while recording.
    bool setIsRealtime(bool realtime);
    bool getIsRealtime() const;
    // Changes the mode also while recording (the offline renderer does, around its render), without
    // losing or reordering a frame: out of real time the writer stands aside and blocks drain the
    // ring themselves; back in real time the writer drains it again. Control thread; waits out a
    // block in progress, and a block that comes during the switch is skipped.
    void switchWriterMode(bool realtime);

    std::uint32_t getRecordingSampleRate() const;
    std::uint32_t getNumberOfRecordedChannels() const;
    // The spool file's path, fixed at construction.
    const std::string& getTemporaryFilePath() const;

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;

    // Takes the format's rate when the recording rate is 0; true exactly when the channel count
    // is the node's (and a rate conversion is not asked of more than 2 channels).
    bool setBusFormat(AudioBusFormat& input) override;
    // What the last setBusFormat refused: "it records 1 channel and its input has 2: set
    // "numberOfRecordedChannels" to 2"; empty after one it accepted.
    std::string getFormatRefusal() const override;
    bool consume(AudioBus& input) override;
    using SingleBusAudioSinkNode::consume;

    static NodeTypeInfo getNodeTypeInfo();

private:
    void registerDescriptions();
    // The action "stop": the output path confined to the asset directories, then stop.
    Result<TSAny> handleStop();

    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
