#pragma once

#include "tessaron/core/Export.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaron {

// Turns JSON-RPC 2.0 command texts into calls of the facade Tessaron and answers each with one
// reply text; forwards the events its client listens to as "processEvent" notification texts
// through an event callback. One instance serves one client: the control server makes one per
// connection and passes it every text message. A host can drive one without any network.
//
// Methods: "createEngine" {config}, "callAction" {target, actionName, params?}, "getValue"
// {target, key}, "setValue" {target, key, value}, "addEventListener" {target, eventName},
// "removeEventListener" {target, listenerID}, where the target is "objectURI", else "objectID".
// The root's other operations are actions of the object "tessaron".
//
// Departures from JSON-RPC 2.0: "jsonrpc" is never tested; every command is answered, also one
// without "id"; an error carries no "code", only "message", and for a command that could not be
// read (not JSON, or not one object: batches, empty ones included, are refused) "data" with the
// reason; replies to unreadable commands carry no "id". Members are written in ascending order,
// compactly:
//   success       {"id":...,"jsonrpc":"2.0","result":...}        ("id" when the request had one)
//   error         {"error":{"message":"..."},"id":...,"jsonrpc":"2.0"}
//   unreadable    {"error":{"data":"...","message":"Error processing command: <the text>"},"jsonrpc":"2.0"}
//   notification  {"jsonrpc":"2.0","method":"processEvent",
//                  "params":{"data":...,"eventName":"...","id":"...","objectURI":"...","timestamp":...}}
// processCommand never throws for a failure: every exception and failed result becomes an error
// reply.
//
// Listeners. A client removes only listeners its own instance added: the request's target is
// resolved to its object and compared, with the ID, against the instance's records (a global
// listener by "*" and its ID), so a listener added as "engine1" can be removed as
// "tessaron.engine1", and any other listener answers the error of an unknown ID. A successful
// removal erases the record; destruction removes the listeners still recorded.
//
// Threads. processCommand holds the process-wide control mutex (ControlLock) for the command, so
// commands of all instances and the host's facade calls take turns; destruction holds it too. Not
// so inside an emission or a block (a host listener's command): there the command runs without
// that mutex when another thread holds it, beside that thread's commands, also of this instance.
// So the instance guards its own state (its listener records, its queue and notification thread,
// made with its first listener) with a mutex of its own, held only while that state is read or
// changed, never across a facade call. Processing and destroying one instance must not overlap,
// but for the event callback, which may destroy the instance while a command waits for the events
// it raised: that command still returns its reply.
//
// Events. The listeners run on the thread that emits the event (often an audio thread) and only
// hand it over: they allocate nothing and take no lock, copying the event into a preallocated
// slot of a bounded queue (EventHandoffQueue: what happens to an event or a value that does not
// fit is said there; the losses are counted, and logged by the notification thread (or by a command
// waiting for it) as warnings
// "[TessaronJSONRPC] <n> event(s) dropped: no room in the event queue." and "[TessaronJSONRPC] <n>
// event(s) sent with null data: their data did not fit in an event queue slot."). The instance's
// own notification thread, started with its first listener, builds each notification text and
// calls the event callback with it, one at a time, in the order the events were handed over; the
// callback runs there, never on an audio thread, and must not wait for a command of this
// instance running on another thread. It may send commands to any instance, its own included:
// a command run on the notification thread of any instance does not wait for its events, so two
// callbacks that command each other's instances never wait for each other's threads, and its
// reply may come before those events. Elsewhere, processCommand returns only once the events
// handed over before its end (those its command raised) have been passed to the callback (or the
// callback has destroyed the instance) and the events lost meanwhile logged, so a client gets
// them before the reply. Not so for a command run inside a facade call, an event emission or an
// engine's block (from a host object's action, or from a host listener of any event): the
// callback may call the facade and wait for the control mutex, whose holder may be the caller or
// be waiting for that emission or block to end, so the command does not wait, and its reply may
// come before those events. setEventCallback and clearEventCallback may be called on any
// thread at any time: the callback sits in a CallbackSlot, so a notification being sent runs the
// callback it started with, which may still finish after the swap. Destruction stops the thread;
// events not yet sent are dropped, and a listener left behind (its object renamed) hands its
// events to a closed queue. The thread is joined once the destroying thread holds the control
// mutex no longer and has left its emissions and blocks, since the callback may wait for that
// mutex, whose holder may wait for that emission or block: at once; inside a facade call, when
// that call releases it (before it returns); inside an emission, when the emission ends; inside
// an engine's block, on the hand-off thread once the block has returned (DeferredWork).
// Destroyed from its own event callback, the instance lets its thread go, which ends once the
// callback returns.
class TESSARON_API TessaronJSONRPC {
public:
    using EventCallback = std::function<void(const std::string& notification)>;

    // Who sends the commands. Commands from the network cannot set the root's values that name
    // a directory of the host (TessaronSDK::namesHostDirectory), nor pass them to its
    // "initialize": they are answered "'<key>' names a directory of the host and cannot be set
    // over the network." The host sets them in process. Files that a command from the network
    // makes the library read must lie inside the asset directories (TessaronSDK::resolveReadPath),
    // and the listeners it opens (a WebSocket engine's, a WebSocket server node's) bind only where
    // the server that took it can be reached: a loopback address, or serverAddress.
    enum class CommandSource { Host, Network };

    explicit TessaronJSONRPC(CommandSource source = CommandSource::Host);
    // serverAddress: the numeric address the server that receives the commands listens on
    // ("0.0.0.0": every IPv4 address); without one, loopback addresses only.
    TessaronJSONRPC(CommandSource source, const std::string& serverAddress);
    // Clears the event callback, then removes every listener this instance added.
    ~TessaronJSONRPC();

    TessaronJSONRPC(const TessaronJSONRPC&) = delete;
    TessaronJSONRPC& operator=(const TessaronJSONRPC&) = delete;

    std::string processCommand(std::string_view command);

    void setEventCallback(const EventCallback& callback);
    void clearEventCallback();

private:
    class Impl;
    // Shared with the commands in progress: the event callback may destroy this instance while
    // one waits for its events.
    std::shared_ptr<Impl> impl;
};

} // namespace tessaron
