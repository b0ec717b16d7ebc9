#pragma once

#include <functional>
#include <string>

namespace tessaron {

class Node;

// Registers the pipe nodes' shared property "pipeID" (string, default "", writable) on the node,
// read through getter and written through setter, which receives the value as text. Internal to
// the library.
void registerPipeIDProperty(Node& node, std::function<std::string()> getter,
                            std::function<void(const std::string&)> setter);

} // namespace tessaron
