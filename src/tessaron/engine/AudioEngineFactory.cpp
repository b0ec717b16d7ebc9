/*
 * Supplies the abstract factory's defaulted constructor and destructor, and an empty default list
 * of engine types.
 */
#include "tessaron/engine/AudioEngineFactory.h"

namespace tessaron {

AudioEngineFactory::AudioEngineFactory() = default;

AudioEngineFactory::~AudioEngineFactory() = default;

std::vector<std::string> AudioEngineFactory::getEngineTypes() { return {}; }

} // namespace tessaron
