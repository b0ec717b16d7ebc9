/*
 * Deletes the two converter states a ResamplerInternals owns, skipping any that are null.
 */
#include "tessaron/audio/ResamplerInternals.h"

namespace tessaron {

ResamplerInternals::~ResamplerInternals() {
    if (monoState != nullptr) {
        src_delete(monoState);
    }
    if (stereoState != nullptr) {
        src_delete(stereoState);
    }
}

} // namespace tessaron
