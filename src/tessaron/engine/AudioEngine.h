#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/engine/AudioAPI.h"
#include "tessaron/engine/AudioDeviceBackend.h"
#include "tessaron/engine/SecondaryOutputConfig.h"
#include "tessaron/engine/StreamParameters.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

class AudioGraph;

// Runs an AudioGraph in real time on one primary device stream (duplex, or one-way when only
// one of the graph's input and output nodes is connected) and mirrors the graph's output to any
// number of secondary output devices. Each secondary output has an output-only stream of its
// own and a ring that the primary stream thread fills, resampled when the two streams opened at
// different rates, and that its own stream thread drains.
//
// Secondary outputs take IDs 1, 2, 3, ... (never reused; a refused add takes none), survive stop
// and start, are started with the engine (or at once when added to a running engine), and are
// removed at start when their device has become the primary output. A secondary output names an
// enumerated output device by ID; other fields of its device record are ignored. It carries at
// most 128 channels, and at most 2 when its device runs at another rate than the primary.
//
// Threads and locks. Control calls (everything but process) run on control threads, several at
// once: start and stop take turns under a mutex of their own, held for the whole call (closing the
// streams and joining the watcher included), which no stream thread and no watcher round takes;
// so neither may be called from a stream callback (RealTimeGraphRenderer puts such calls off).
// Another mutex serialises the control calls around the secondary-output list. The primary stream thread runs the graph
// and walks a published snapshot of the list without any lock; each secondary stream thread
// drains its own ring. A control call that removes or stops a secondary output first unpublishes
// it (or clears its running flag), then waits for a walk already in progress to end (at most one
// block) before it closes, clears or frees anything the walk may touch: the stream threads never
// wait for a control thread. Stream callbacks never call the facade.
//
// A stream that stops without being asked (its audio server or device went away) is found by a
// watcher thread that polls the streams' state while the engine runs (the stream threads are
// never waited on): it is logged at error level. A secondary output so lost is stopped and
// tried again at the next start. A lost primary stream ends the run at once: getIsRunning
// answers false, the secondary outputs stop, and the next stop (which then succeeds), start or
// destruction stops the graph.
class TESSARON_API AudioEngine {
public:
    // Lists the devices and completes the parameters for both directions; opens nothing.
    AudioEngine(AudioAPI api, const StreamParameters& parameters, AudioDeviceBackendFactory backendFactory = {});
    // Stops a running engine, then closes every secondary stream and the primary one.
    ~AudioEngine();

    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Starts the graph, then the primary stream, then the secondary outputs. Refused (the graph
    // stopped again, so the call can be repeated): a running engine; the graph's start error; a
    // stream whose channel counts exceed what the graph can run ("maxNumberOfChannels", and 2
    // for a graph with its own sample rate); a stream that does not open. The graph must outlive
    // the run, until stop also when the run ended by itself.
    Result<void> start(AudioGraph& graph, const StreamParameters& parameters);
    // The name the audio server shows for the streams started from now on, the primary's and
    // the secondary outputs' (JACK: the client's name; a second client of the same name gets a
    // number appended by the server).
    void setStreamName(const std::string& name);
    // Stops the secondary outputs, closes the primary stream, then stops the graph. After a run
    // that ended by itself, only stops the graph, and succeeds.
    Result<void> stop();
    bool getIsRunning() const;

    // As AudioIO's: inside an event emission they never wait for another thread's listing.
    Result<std::vector<SystemAudioDevice>> getAudioDevices();
    Result<std::vector<SystemAudioDevice>> getInputDevices();
    Result<std::vector<SystemAudioDevice>> getOutputDevices();
    std::optional<SystemAudioDevice> getCurrentInputDevice() const;
    std::optional<SystemAudioDevice> getCurrentOutputDevice() const;

    // Answers the new secondary output's ID.
    Result<unsigned int> addSecondaryOutput(const SecondaryOutputConfig& config);
    Result<void> removeSecondaryOutput(unsigned int id);
    void clearSecondaryOutputs();
    // The devices of the secondary outputs, in the order they were added.
    std::vector<SystemAudioDevice> getSecondaryOutputs();

    // One graph block on planar channel arrays, as the primary stream thread runs it. False when
    // the engine is not running or the graph refused the block; the outputs are then silence, as
    // they are when the graph's output node is not connected.
    // Runs on the primary stream thread: no allocation, no lock.
    bool process(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                 unsigned int numberOfOutputChannels, unsigned int numberOfFrames, unsigned int sampleRate);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
