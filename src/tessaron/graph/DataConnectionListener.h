#pragma once

#include "tessaron/core/EventEmitter.h"

#include <memory>
#include <string>

namespace tessaron {

class Node;

// The listener of one data connection, for the source node's EventEmitter: each event calls the
// destination's action, synchronously, on the thread that emits it (often the audio thread).
// When the destination describes the action (lists it in "getActions"), the event's data is shaped
// after the action's parameters: a map's entries, other data as "data", matched to the parameters
// by name and type and converted where they can be; entries that name no parameter are dropped.
// An action the destination answers without describing it (a Timeline's transport) gets the
// event's map as it is, other data as {"data": <data>}.
//
// Making it reads the destination's descriptions, calling the destination: not under a lock its
// actions may take. The listener holds the destination weakly: once its last holder lets go, no
// delivery reaches it. A failed or throwing action is never passed to the emitter: its refusals are
// logged as errors, the first with its reason, then the 10th, 100th... with their count
// (RepeatedWarning). The others, and every one while errors are not logged, build no text: the
// action is called with error texts unwanted (ErrorText), so a refusal costs the emitting thread
// what the delivery costs (no allocation for a scalar, nor for an undescribed action's map) and
// what the action spends besides its error's text. A delivery that would re-enter itself on the
// same thread is skipped with a warning.
EventEmitter::Listener makeDataConnectionListener(const std::shared_ptr<Node>& destination,
                                                  const std::string& destinationID, const std::string& eventName,
                                                  const std::string& actionName);

} // namespace tessaron
