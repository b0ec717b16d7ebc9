/*
 * Reads stream requests from maps, formats them for the log, and picks rates and block sizes from
 * the devices' listed rates. getOptimalSampleRate settles on a single rate, isValidSampleRate
 * checks a rate against every present device, getValidSampleRates orders candidate rates using
 * both, and getPreferredBufferSizeForSampleRate gives the block for whichever rate is chosen. A
 * device counts as present when isValid answers true.
 */
#include "tessaron/engine/StreamParameters.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"

#include <algorithm>

namespace tessaron {

namespace {

bool lists(const SystemAudioDevice& device, unsigned int rate) {
    return std::find(device.sampleRates.begin(), device.sampleRates.end(), rate) != device.sampleRates.end();
}

// Keeps the first occurrence only, so the list retains its best-first order.
void appendOnce(std::vector<unsigned int>& rates, unsigned int rate) {
    if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
        rates.push_back(rate);
    }
}

// An absent device prints the `none` text after the label, with a blank line following it.
std::string deviceText(const char* label, const SystemAudioDevice& device, const char* none) {
    if (device.isValid()) {
        return std::string(label) + "\n" + device.toString() + "\n";
    }
    return std::string(label) + none + "\n\n";
}

} // namespace

// Only keys present are read, so absent keys leave their fields as they were. A failing conversion
// throws with the earlier fields already set.
void StreamParameters::fromMap(const TSAnyMap& map) {
    if (const TSAny* value = map.find("selectedInputDevice")) {
        selectedInputDevice = SystemAudioDevice::fromMap(TSAny::convert<TSAnyMap>(*value));
    }
    if (const TSAny* value = map.find("selectedOutputDevice")) {
        selectedOutputDevice = SystemAudioDevice::fromMap(TSAny::convert<TSAnyMap>(*value));
    }
    const auto readUnsigned = [&map](const char* key, unsigned int& field) {
        if (const TSAny* value = map.find(key)) {
            field = requireFiniteNumber<unsigned int>(key, *value);
        }
    };
    readUnsigned("numberOfInputChannels", numberOfInputChannels);
    readUnsigned("numberOfOutputChannels", numberOfOutputChannels);
    readUnsigned("preferredBufferSize", preferredBufferSize);
    readUnsigned("preferredSampleRate", preferredSampleRate);
}

std::string StreamParameters::toString() const {
    return deviceText("Input device: ", selectedInputDevice, "No input device selected.") +
           deviceText("Output device: ", selectedOutputDevice, "No output device selected.") +
           "Input channels: " + std::to_string(numberOfInputChannels) +
           "\nOutput channels: " + std::to_string(numberOfOutputChannels) +
           "\nPreferred buffer size: " + std::to_string(preferredBufferSize) +
           "\nPreferred sample rate: " + std::to_string(preferredSampleRate) + "\n";
}

unsigned int StreamParameters::getOptimalSampleRate() const {
    const SystemAudioDevice& input = selectedInputDevice;
    const SystemAudioDevice& output = selectedOutputDevice;
    if (!input.isValid() && !output.isValid()) {
        Logger::warning("[AudioIO] No input or output device available. Returning 0 as preferred sample rate.");
        return 0;
    }
    if (!output.isValid()) {
        return input.preferredSampleRate;
    }
    if (!input.isValid()) {
        return output.preferredSampleRate;
    }
    // Example: an input that prefers 44100 Hz and an output listing 44100 and 48000 Hz give 44100.
    if (lists(output, input.preferredSampleRate)) {
        return input.preferredSampleRate;
    }
    if (lists(input, output.preferredSampleRate)) {
        return output.preferredSampleRate;
    }
    // Tried in the input's listed order, so the first rate both devices share wins.
    for (const unsigned int rate : input.sampleRates) {
        if (lists(output, rate)) {
            return rate;
        }
    }
    Logger::warning("[AudioIO] Could not find a common sample rate. Using preferred input sample rate.");
    return input.preferredSampleRate;
}

bool StreamParameters::isValidSampleRate(unsigned int rate) const {
    const bool hasInput = selectedInputDevice.isValid();
    const bool hasOutput = selectedOutputDevice.isValid();
    if (rate == 0 || (!hasInput && !hasOutput)) {
        return false;
    }
    return (!hasInput || lists(selectedInputDevice, rate)) && (!hasOutput || lists(selectedOutputDevice, rate));
}

std::vector<unsigned int> StreamParameters::getValidSampleRates() const {
    std::vector<unsigned int> rates;
    // Order: the preferred rate when every present device lists it, then the optimal rate, then
    // each present device's current rate when both present devices list it, then all listed rates.
    if (isValidSampleRate(preferredSampleRate)) {
        appendOnce(rates, preferredSampleRate);
    }
    appendOnce(rates, getOptimalSampleRate());
    for (const SystemAudioDevice* device : {&selectedInputDevice, &selectedOutputDevice}) {
        if (device->isValid() && isValidSampleRate(device->currentSampleRate)) {
            appendOnce(rates, device->currentSampleRate);
        }
    }
    // This adds every rate each present device lists, including rates the other device does not,
    // so later entries may be refused when opening.
    for (const SystemAudioDevice* device : {&selectedInputDevice, &selectedOutputDevice}) {
        if (device->isValid()) {
            for (const unsigned int rate : device->sampleRates) {
                appendOnce(rates, rate);
            }
        }
    }
    return rates;
}

unsigned int StreamParameters::getPreferredBufferSizeForSampleRate(unsigned int rate) const {
    // Example: preferredBufferSize 256 with preferredSampleRate 48000 gives 256 at 48000 Hz, but a
    // 10 ms block at 44100 Hz.
    if (preferredBufferSize != 0 && (preferredSampleRate == 0 || rate == preferredSampleRate)) {
        return preferredBufferSize;
    }
    // Truncated: 48000 gives 480, 44100 gives 441, and 22050 gives 220.
    return static_cast<unsigned int>(static_cast<double>(rate) * 0.01);
}

} // namespace tessaron
