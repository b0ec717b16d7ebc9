#pragma once

#include "tessaron/core/TessaronObject.h"

#include <functional>

namespace tessaron::test {

// A host object "switchboard" (a child of the root, in the store) that runs its work as the action
// "run", so that the work runs inside a facade call holding the control mutex.
class Switchboard : public TessaronObject {
public:
    explicit Switchboard(std::function<void()> work);

private:
    std::function<void()> work;
};

} // namespace tessaron::test
