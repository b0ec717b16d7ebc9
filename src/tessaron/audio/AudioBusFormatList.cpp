/*
 * Implements what every format list shares on top of getNumberOfBuses and getBusFormat alone, so
 * each works for fixed and growable lists alike. Matching runs in two passes: findReference scans
 * every set format and stops at the first conflict, and only if none is found does fill write the
 * agreed format into every slot. A conflict therefore leaves all lists untouched.
 */
#include "tessaron/audio/AudioBusFormatList.h"

namespace tessaron {

namespace {

// Finds the one format that every set format of the lists agrees on. Answers false on a
// conflict; reference stays null when no format is set.
bool findReference(const AudioBusFormatList* const* lists, int count, const AudioBusFormat*& reference) {
    // The reference points into a list's own format, not a copy; unset formats are skipped and
    // never conflict.
    reference = nullptr;
    for (int l = 0; l < count; ++l) {
        const unsigned int buses = lists[l]->getNumberOfBuses();
        for (unsigned int i = 0; i < buses; ++i) {
            const AudioBusFormat& format = lists[l]->getBusFormat(i);
            if (!format.isSet()) {
                continue;
            }
            if (reference == nullptr) {
                reference = &format;
            } else if (format != *reference) {
                // Example: (48000, 2, 512) followed by (44100, 2, 512) ends here, before any
                // format has been written.
                return false;
            }
        }
    }
    return true;
}

void fill(AudioBusFormatList& list, const AudioBusFormat& format) {
    const unsigned int buses = list.getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        // Unset formats are overwritten as well as set ones, so afterwards every slot equals the
        // agreed format.
        list.getBusFormat(i) = format;
    }
}

} // namespace

AudioBusFormatList& AudioBusFormatList::operator=(const AudioBusFormatList&) { return *this; }

AudioBusFormat& AudioBusFormatList::refusedBusFormat() {
    // Reset at every refusal, so anything written through an earlier refused index does not show
    // up in the next.
    thread_local AudioBusFormat scratch;
    scratch.reset();
    return scratch;
}

void AudioBusFormatList::reset() {
    const unsigned int buses = getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        getBusFormat(i).reset();
    }
}

bool AudioBusFormatList::isSet() const {
    const unsigned int buses = getNumberOfBuses();
    // The loop never runs for zero buses, so the answer is true; isPartlySet answers false for the
    // same reason.
    for (unsigned int i = 0; i < buses; ++i) {
        if (!getBusFormat(i).isSet()) {
            return false;
        }
    }
    return true;
}

bool AudioBusFormatList::isPartlySet() const {
    const unsigned int buses = getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        if (getBusFormat(i).isSet()) {
            return true;
        }
    }
    return false;
}

bool AudioBusFormatList::operator==(const AudioBusFormatList& other) const {
    const unsigned int buses = getNumberOfBuses();
    // Lists of different lengths are never equal, whatever their concrete kinds.
    if (buses != other.getNumberOfBuses()) {
        return false;
    }
    for (unsigned int i = 0; i < buses; ++i) {
        if (getBusFormat(i) != other.getBusFormat(i)) {
            return false;
        }
    }
    return true;
}

bool AudioBusFormatList::matchBusFormats(AudioBusFormatList& list) {
    const AudioBusFormatList* lists[] = {&list};
    const AudioBusFormat* reference = nullptr;
    if (!findReference(lists, 1, reference)) {
        return false;
    }
    if (reference != nullptr) {
        // Copied out first, so the value being written stays fixed even as the formats it came
        // from are overwritten.
        const AudioBusFormat agreed = *reference;
        // Example: [unset, (48000, 2, 512), unset] becomes three copies of (48000, 2, 512).
        fill(list, agreed);
    }
    return true;
}

bool AudioBusFormatList::matchBusFormats(AudioBusFormatList& a, AudioBusFormatList& b) {
    const AudioBusFormatList* lists[] = {&a, &b};
    const AudioBusFormat* reference = nullptr;
    // Unlike the one-list form, two lists with nothing set answer false; the lists stay as they
    // were.
    if (!findReference(lists, 2, reference) || reference == nullptr) {
        return false;
    }
    const AudioBusFormat agreed = *reference;
    // Both lists get the same copy, even when the reference came from b.
    fill(a, agreed);
    fill(b, agreed);
    return true;
}

std::string AudioBusFormatList::toString() const {
    std::string text = "[";
    const unsigned int buses = getNumberOfBuses();
    for (unsigned int i = 0; i < buses; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += getBusFormat(i).toString();
    }
    // Zero buses give "[]".
    return text + "]";
}

} // namespace tessaron
