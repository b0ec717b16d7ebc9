#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/Logger.h"

int main() {
    using namespace tessaron;
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    Logger::info("[host] Tessaron example host");
    return 0;
}
