#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/Engine.h"
#include "tessaron/media/Codec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

class AudioGraph;

// The engine that renders a graph from audio files to audio files as fast as the machine allows,
// on the caller's thread (engine type "Offline", also "OfflineGraphRenderer"). Each input file
// plays through an AudioPlayerNode into one input bus of the graph (its path resolved by the SDK
// root, so alias paths work); each output bus is recorded by a RecorderNode in non-real-time mode
// and written when the render ends; the graph's synchronized audio players and recorders (also
// those in its subgraphs) run out of real time during the render, the players converting their
// files before they play, the recorders writing every block as it comes (also one recording since
// before the render: it goes on in its own mode afterwards).
// The render stops when the first input file has played out,
// or after maxNumberOfSecondsToRender (required without inputs, with sampleRate), whichever comes
// first: each output then holds exactly the first input's frames at the render rate, or the
// limit's frames (its seconds times the render rate, rounded), never the rest of the last block.
// An output that cannot be written leaves an earlier file of its name as it was. Each output is
// written beside its destination and moved there when the render has ended whole, all of them as
// one step against the engine's destruction (Engine::publishUnlessDestroyed). A render whose
// engine destroyEngine takes stops at its next block and answers "The render was stopped: its
// engine was destroyed.", writing none of its files: once destroyEngine has answered, nothing of
// the render appears on disk (an engine made again under the same ID may write the same files).
//
// Configuration and values (setValue): "maxNumberOfSecondsToRender" (seconds, 0 = no limit),
// "sampleRate" (0 = the first input's rate), "bufferDurationMs" (10), "inputFiles" and
// "outputFiles" (lists of file maps {"filePath", "codec", "numberOfChannels", "sampleRate"},
// appended to the earlier ones; a list with a bad entry appends nothing), "graph" (a graph
// configuration; replaces the owned graph once it has been shown to start, else the error and the
// previous graph stay). Output paths that arrive this way must lie inside the asset directories
// (TessaronSDK::resolveAssetPath) and are kept resolved; others answer an error naming the path.
// Input paths are kept as given, but those that a network command sets must lie inside the asset
// directories too (TessaronSDK::resolveReadPath) and are kept resolved.
// The action "process" ({"graph"} optional: a graph for this call only) renders with the
// renderer's files, checking the output paths again first; run by a network command, it reads
// only inputs inside the asset directories, whoever set them. Paths given to process() in code
// are used as given.
//
// Refusals, answered before anything is created: an output codec other than wav, an output of 0
// or more than 64 channels, an input of more than 2 channels, a render rate outside 1000..768000
// Hz, a block of 0 frames or of more than the graph's pooled frames (at most 48000), a rate
// conversion of an output of more than 2 channels, and for a graph with its own sample rate a bus
// of more than 2 channels. A block the graph refuses fails the render; the graph is stopped on
// every path once started. Outputs that cannot be written are named in the error with the reason
// of each ("Could not write output file: <path>: <why>", joined by "; "), after the other outputs
// have been written. A render with outputs whose recorders cannot start (their spools in the
// temporary directory cannot be created) answers the recorder's error and writes nothing; once the
// process has begun to exit that is "Could not start recording: the process is exiting", since no
// file is made then.
//
// Threads: a render runs on the calling thread. Values and actions may be called from several
// threads at once (a listener's facade call runs beside another thread's control call): the files
// and the owned graph are guarded by a lock held only to copy, append or swap them, and "process"
// takes a snapshot of them at its start (the graph held, the files copied), so a "graph" set or
// files appended during a render go to the next one and a replaced graph is freed when its last
// render ends. A render's own graph ({"graph"}) leaves the object store when the render ends and is
// freed once no call is inside it. One render at a time per graph: a render of a graph that another
// render is running fails to start it. The loop allocates nothing of its own: all block memory is
// allocated before it.
class TESSARON_API OfflineGraphRenderer : public Engine {
public:
    // One input or output file.
    struct TESSARON_API AudioFile {
        std::string filePath;
        Codec codec = Codec::Wav;
        // Input: the player's channels (0: the file's own). Output: the recorded channels.
        std::uint32_t numberOfChannels = 2;
        // Output only: the written file's rate (0: the render's).
        std::uint32_t sampleRate = 0;

        AudioFile() = default;
        AudioFile(std::string filePath, Codec codec = Codec::Wav, std::uint32_t numberOfChannels = 2,
                  std::uint32_t sampleRate = 0);
        // Keys "filePath", "codec" (codecFromString: an unknown text throws std::invalid_argument),
        // "numberOfChannels", "sampleRate"; other keys are logged and skipped.
        explicit AudioFile(const TSAnyMap& map);
    };

    using ProgressUpdateFunction = void (*)(std::uint32_t blockIndex, void* userPointer);

    explicit OfflineGraphRenderer(const std::string& objectID = "");
    // Applies every configuration entry through setValue, in key order, dropping the results but
    // these: refused "outputFiles" or "inputFiles", a "graph" that cannot start and a number that
    // is not finite throw Engine::ConfigurationError with the error (naming a refused path),
    // so that the creation fails instead of rendering without them. Other exceptions (a graph
    // that cannot be built, an unknown codec) pass to the caller.
    OfflineGraphRenderer(const std::string& objectID, const TSAnyMap& configuration);
    ~OfflineGraphRenderer() override;

    // Renders the graph (which must not be running) from the inputs to the outputs. Changes none
    // of the renderer's fields.
    Result<void> process(AudioGraph& graph, const std::vector<AudioFile>& inputFiles,
                         const std::vector<AudioFile>& outputFiles);
    // process with the renderer's own files.
    Result<void> processGraph(AudioGraph& graph);

    double getMaxNumberOfSecondsToRender() const;
    void setMaxNumberOfSecondsToRender(double seconds);
    std::uint32_t getSampleRate() const;
    void setSampleRate(std::uint32_t sampleRate);
    std::uint32_t getBufferDurationMs() const;
    void setBufferDurationMs(std::uint32_t milliseconds);
    void* getUserPointer() const;
    void setUserPointer(void* userPointer);
    // Called after every block with the block's index (from 0) and the user pointer.
    void setProgressUpdateFunction(ProgressUpdateFunction function);

    // Copies, as they stand.
    std::vector<AudioFile> getInputFiles() const;
    std::vector<AudioFile> getOutputFiles() const;
    // The owned graph, or null; valid until "graph" is set again or the renderer goes.
    AudioGraph* getGraph() const;

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "maxNumberOfSecondsToRender"; then Engine.
    Result<TSAny> getValue(const std::string& key) override;
    // "process"; then Engine ("start" and "stop" are not implemented).
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
