#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/Engine.h"

#include <memory>
#include <string>

namespace tessaron {

// The engine that runs a graph on the computer's audio devices (engine type "Realtime"). It owns
// the graph, an AudioEngine on the default host API (on Linux the first of JACK, PulseAudio and
// ALSA that has devices) and the default StreamParameters used at every "start".
//
// Values: "graph" (set: a graph configuration map; get: the graph's object ID),
// "defaultStreamParameters" (set only: a StreamParameters map, applied over the current ones,
// used from the next "start"), "isRunning", and read-only "inputDevices", "outputDevices" (each
// device map with "isUsedAsPrimaryOutput" and "isUsedAsSecondaryOutput") and "secondaryOutputs".
// Actions: "start", "stop", "addSecondaryOutput" {"device": device map (only its "id" counts),
// "numberOfChannels"} answering the new ID, "removeSecondaryOutput" {"id"},
// "clearSecondaryOutputs" (answers true), and "getState" with the graph's state under "graph".
//
// A new "graph" is built and tried (started and stopped again) at once: a graph that cannot
// start is refused with its start error and the previous graph stays. Setting "graph" while the
// engine runs is refused, since the running graph may be in use on the audio thread.
//
// A primary stream that stops by itself (its audio server or device gone) ends the run, as the
// AudioEngine tells: "isRunning" answers false, "stop" succeeds, and a new "graph" first stops the
// one the run left started.
//
// Threads: every value and action runs on the caller's thread, and they may come from several
// threads at once (a listener's facade call runs beside another thread's control call). The graph
// and the default stream parameters are guarded by a lock held only to copy or swap them; "start"
// runs the graph and the parameters it copied, and holds that graph until the next start, so a
// graph replaced meanwhile is never freed under a stream. The audio threads belong to the
// AudioEngine. "start" and "stop" take turns (DeferredControl); called inside an event delivery (a
// listener, also one of this engine's graph on its stream thread) they are put off until that
// thread has left the delivery and its block, and answered with success at once: "isRunning"
// answers as before until then, and a put-off start that fails is only logged. "inputDevices" and
// "outputDevices" read inside an event delivery never wait for another thread's device listing or
// stream change: they answer the last list, or before there is one the error "Could not list the
// audio devices: A device listing or stream change is under way on another thread" (AudioIO).
// Destruction drops put-off calls not yet run and stops the audio engine before the graph goes.
class TESSARON_API RealTimeGraphRenderer : public Engine {
public:
    // Applies every configuration entry through setValue, in ascending key order, dropping the
    // results; then creates the audio engine with the default stream parameters as they stand.
    // Exceptions raised while a graph is built pass to the caller.
    RealTimeGraphRenderer(const std::string& objectID, const TSAnyMap& configuration);
    ~RealTimeGraphRenderer() override;

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    Result<void> start();
    Result<void> stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
