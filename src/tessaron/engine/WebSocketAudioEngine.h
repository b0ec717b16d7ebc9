#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/Engine.h"

#include <memory>
#include <string>

namespace tessaron {

// The engine that serves a graph over WebSocket (engine type "WebSocket"). While it runs, every
// binary message a client sends is one block of 32-bit little-endian float samples (mono), which
// the graph processes at once on the server's io thread; the client gets the graph's output for
// the same number of frames back on its connection. The clients' messages pace the processing.
//
// Values: "graph" (set only: a graph configuration map, built and tried at once; refused while
// running), "port" (the listening port; while running the port bound, which tells the system's
// choice for 0), "host" (the bind host, "127.0.0.1" unless set; "0.0.0.0" serves every IPv4
// interface), "sampleRate" (16000 unless set; stamped on both blocks; refused while running),
// "allowedOrigins" (the origins of the browser pages served, a list of texts read as a browser
// writes an origin, one that names none refused; empty unless set:
// an upgrade that carries an Origin header not listed is refused with 403, while clients that
// send none are served; OriginCheck), read-only "isRunning" and "hasConnectedClients". A new
// "port", "host" or "allowedOrigins" applies at the next "start". Without a "port" the engine holds a port of the process-wide WebSocketPortPool (12346
// to 12446) from construction until a "port" is set or it is destroyed.
// Actions: "start" (starts the graph, then listens; refused while running), "stop" (closes every
// connection, then stops the graph) and "getState" with the graph's state under "graph". A "start"
// or "stop" called inside an event delivery (a listener or a data connection, of this engine's
// graph on its io thread or of any other object anywhere) is put off until that thread has left
// the delivery, its block and its facade call (DeferredControl), and answered with success at once:
// the caller still sees the engine as it was ("isRunning" unchanged) and a put-off start that
// fails is only logged. So a listener of its own graph may stop the engine that runs it.
//
// For a network command (NetworkCommandScope: its "host" value, the configuration of the
// createEngine it runs, its "start") the host must lie within the control server's reach
// (ListenerReach: a loopback address, or where the server listens); another is refused with the
// reason, and the host that was set stays. So a host a client set is one its server reaches, and
// the host in process may start it later; a host the host in process set beyond that reach
// is started by the host only.
//
// Messages: a text message, or a binary one whose size is not a whole number of floats, is logged
// and gets no reply; an empty one gets an empty reply. A message longer than the graph's block
// limit runs through the graph in blocks of at most that many frames. Output the graph did not
// write (its output node unconnected, a refused block) comes back as zeros. Connections stay open
// in every case.
//
// Threads: values and actions may be called from several threads at once, listeners' calls on
// audio threads among them. "start" and "stop", "graph" and "sampleRate" take turns (DeferredControl):
// outside an event delivery they wait for the one under way; inside one "start" and "stop" are put
// off and "graph" and "sampleRate" are refused while another turn is under way, so nothing waits
// there. "stop" joins the io thread in its turn, before the graph stops, so no message meets a
// stopped graph; the io thread's work never waits for the turn. The other values read atomics, and
// "getState" a copy of the graph pointer taken under a lock of its own. The io thread processes the
// messages of every connection, one at a time, on scratch allocated at "start".
class TESSARON_API WebSocketAudioEngine : public Engine {
public:
    // Takes a pooled port (throws Engine::ConfigurationError when none is left, also when the
    // configuration names a port), then applies every configuration entry through setValue in
    // ascending key order, dropping the results; a graph that is built but cannot start, a host
    // refused to a network command, or "allowedOrigins" that is not a list of texts, throws
    // Engine::ConfigurationError with the reason.
    // Exceptions raised while a graph is built pass to the caller.
    WebSocketAudioEngine(const std::string& objectID, const TSAnyMap& configuration);
    // Stops (server first, then the graph) and gives a pooled port back.
    ~WebSocketAudioEngine() override;

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
