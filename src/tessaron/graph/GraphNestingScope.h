#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// How deep the graph whose nodes are being built on this thread lies inside other graphs: 0 for
// a graph no node holds, one more for each node that holds a graph around it. A graph takes the
// depth in force when it is built and puts it back while it builds a node later, so a node built
// at run time sees the depth of the graph it goes into, not that of the caller.
class TESSARON_API GraphNestingScope {
public:
    // Sets the depth on this thread until the scope ends; the previous one is restored then.
    explicit GraphNestingScope(unsigned int depth);
    ~GraphNestingScope();
    GraphNestingScope(const GraphNestingScope&) = delete;
    GraphNestingScope& operator=(const GraphNestingScope&) = delete;

    // The depth in force on this thread; 0 outside every scope.
    static unsigned int current();

private:
    unsigned int previous;
};

} // namespace tessaron
