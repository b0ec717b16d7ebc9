#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/graph/NodeFactory.h"

#include <string>

namespace tessaron {

// The built-in node catalogue, named "Tessaron": every built-in node type under its bare name,
// each record in the namespace "Tessaron". SDK initialisation adds one instance after the
// extensions' factories.
class TESSARON_API TessaronNodeFactory : public NodeFactory {
public:
    // Registers the built-in types in catalogue order.
    TessaronNodeFactory();
    ~TessaronNodeFactory() override;

    std::string getName() override;
};

} // namespace tessaron
