/*
 * Plays audio through its own AudioPlayer as a single-bus graph source. Control-thread calls (the
 * configuring constructor, the registered actions, setValue and getValue) forward to the player.
 * Every load and stream overload ends in takeSourceChannelsIfUnset, which fills a channel count of
 * 0 from the loaded source. setBusFormat overwrites that count with the negotiated one. produce
 * runs on the audio thread: it reads the count and pulls samples from the player in pieces,
 * routing stereo through an interleaved scratch. Loads by path pass through resolveFilePath, which
 * can throw.
 */
#include "tessaron/nodes/media/AudioPlayerNode.h"

#include "tessaron/core/ActionParameters.h"
#include "tessaron/audio/Interleaving.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <algorithm>
#include <stdexcept>

namespace tessaron {

namespace {

namespace key = description::key;

// Caps both setNumberOfChannels and setBusFormat, and sets how many channels the scratch holds.
constexpr std::uint32_t maxChannels = 2;
constexpr char fileScheme[] = "file://";
// sizeof counts the terminating null, so subtracting one gives the seven visible characters.
constexpr std::size_t fileSchemeLength = sizeof(fileScheme) - 1;
constexpr char audioFilePathKey[] = "audioFilePath";

std::string withoutFileScheme(const std::string& path) {
    return path.rfind(fileScheme, 0) == 0 ? path.substr(fileSchemeLength) : path;
}

// Reads the codec from the extension in any letter case; an extension it does not know propagates
// out of load and stream.
Codec codecOfExtension(const std::string& path) {
    return codecFromStringIgnoringCase(FileSystem::getFileExtension(path));
}

// The readOnly flag is what tells the read-only "isPlaying" apart from the writable
// "isLoopingEnabled".
TSAnyMap propertyDescription(const char* text, bool readOnly) {
    return TSAnyMap{{key::description, TSAny(text)},
                    {key::type, TSAny(description::type::boolean)},
                    {key::readOnly, TSAny(readOnly)}};
}

// Transport actions take no parameters, so they rely on the empty default map.
TSAnyMap actionDescription(const char* text, TSAny::ActionHandler handler, const TSAnyMap& parameters = TSAnyMap()) {
    return TSAnyMap{
        {key::description, TSAny(text)}, {key::parameters, TSAny(parameters)}, {key::handler, TSAny(handler)}};
}

} // namespace

// The scratch holds maxChannels × nodes::maxScratchFrames interleaved samples, so produce never
// allocates; stereo blocks longer than that are played in pieces.
AudioPlayerNode::AudioPlayerNode() : scratch(maxChannels, nodes::maxScratchFrames) { type = "AudioPlayerNode"; }

// Delegating first means the scratch and type are set before any load touches the player.
AudioPlayerNode::AudioPlayerNode(const TSAnyMap& configuration) : AudioPlayerNode() {
    registerConfiguration(audioFilePathKey, TSAnyMap{{key::name, TSAny(audioFilePathKey)},
                                                     {key::description, TSAny("The path of the audio file to load.")},
                                                     {key::type, TSAny(description::type::string)},
                                                     {key::value, TSAny("")}});
    // Only a present key triggers a load. load's bool is dropped and play is called either way,
    // while exceptions from load leave the constructor. The stored value is the text as given, not
    // the resolved path.
    if (const TSAny* path = configuration.find(audioFilePathKey)) {
        const auto text = TSAny::convert<std::string>(*path);
        static_cast<void>(load(text));
        play();
        setConfigurationValue(audioFilePathKey, TSAny(text));
    }
    // Only this constructor registers descriptions, so a default-constructed node describes no
    // properties or actions.
    registerDescriptions();
}

AudioPlayerNode::~AudioPlayerNode() = default;

void AudioPlayerNode::registerDescriptions() {
    registerProperty("isLoopingEnabled",
                     propertyDescription("Indicates whether looping is enabled for the audio playback.", false));
    registerProperty("isPlaying", propertyDescription("Indicates whether the audio is currently playing.", true));
    const TSAnyMap loadParameters{
        {audioFilePathKey, TSAny(TSAnyMap{{key::name, TSAny(audioFilePathKey)},
                                          {key::description, TSAny("The path of the audio file to load")},
                                          {key::type, TSAny(description::type::string)},
                                          {key::isOptional, TSAny(false)}})}};
    registerAction("load", actionDescription(
                               "Loads an audio file", [this](const TSAnyMap& params) { return handleLoad(params); },
                               loadParameters));
    // Turns a member-function pointer into a handler that ignores its parameters, calls the
    // operation on this node and always answers true.
    const auto transport = [this](void (AudioPlayerNode::*operation)()) {
        return TSAny::ActionHandler([this, operation](const TSAnyMap&) {
            (this->*operation)();
            return makeSuccessResult<TSAny>(TSAny(true));
        });
    };
    registerAction("play", actionDescription("Starts the audio playback.", transport(&AudioPlayerNode::play)));
    registerAction("stop", actionDescription("Stops the audio playback.", transport(&AudioPlayerNode::stop)));
    registerAction("pause", actionDescription("Pauses the audio playback.", transport(&AudioPlayerNode::pause)));
}

Result<TSAny> AudioPlayerNode::handleLoad(const TSAnyMap& params) {
    // A missing or unreadable "audioFilePath" returns the parameter error before anything is
    // loaded.
    const Result<std::string> pathRead = textParameter(params, audioFilePathKey, "load");
    if (pathRead.isError()) {
        return pathRead.error();
    }
    const std::string& path = pathRead.value();
    // When "codec" is given it overrides the codec the extension would pick.
    const TSAny* codec = params.find("codec");
    bool loaded = false;
    try {
        loaded = codec != nullptr ? load(path, codecFromString(TSAny::convert<std::string>(*codec))) : load(path);
    } catch (const std::exception& refused) {  // a codec or file extension it does not know, a path refused
        return Error(refused.what());
    }
    // A false load with no exception reports the unresolved path the caller passed.
    if (!loaded) {
        return makeErrorResult<TSAny>("Could not load audio file: " + path);
    }
    // Stored only after a successful load, so a failed one keeps the previous configuration value.
    setConfigurationValue(audioFilePathKey, TSAny(path));
    return makeSuccessResult<TSAny>(TSAny(true));
}

// Logs here and again in the two-argument overload, so a debug load by path logs twice.
bool AudioPlayerNode::load(const std::string& path) {
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioPlayerNode] load: " + logSafe(path));
    }
    return load(path, codecOfExtension(path));
}

bool AudioPlayerNode::load(const std::string& path, Codec codec) {
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[AudioPlayerNode] load: " + logSafe(path));
    }
    // An empty path is only warned about; it still goes to resolution and the player.
    if (path.empty()) {
        Logger::warning("[AudioPlayerNode] The provided file path parameter is empty.");
    }
    // If resolveFilePath throws, takeSourceChannelsIfUnset is skipped. Otherwise the channel count
    // is taken even when the player's load returned false.
    const bool loaded = player.load(resolveFilePath(path), codec);
    takeSourceChannelsIfUnset();
    return loaded;
}

// The steps run in order: the root action maps aliases, the scheme is stripped, then
// resolveReadPath confines the result. Each refusal throws instead of returning false.
std::string AudioPlayerNode::resolveFilePath(const std::string& path) {
    // value() throws when the root refuses (before initialisation, or a missing parameter).
    const TSAny resolved = Tessaron::callAction("tessaron", "resolveFilePath", TSAnyMap{{"path", TSAny(path)}}).value();
    // Checked after the scheme is gone: the path checked is the path opened.
    const Result<std::string> readable =
        TessaronSDK::getInstance().resolveReadPath(withoutFileScheme(TSAny::convert<std::string>(resolved)));
    if (readable.isError()) {
        throw std::runtime_error(readable.error().message);
    }
    return readable.value();
}

bool AudioPlayerNode::load(const std::vector<std::uint8_t>& bytes, Codec codec) {
    const bool loaded = player.load(bytes, codec);
    takeSourceChannelsIfUnset();
    return loaded;
}

bool AudioPlayerNode::load(const AudioBuffer<float>& buffer, bool copy) {
    const bool loaded = player.load(buffer, copy);
    takeSourceChannelsIfUnset();
    return loaded;
}

// Strips the scheme without resolving the path; the codec comes from the extension, which the
// stripping leaves alone.
bool AudioPlayerNode::stream(const std::string& path) {
    return stream(withoutFileScheme(path), codecOfExtension(path));
}

// The path goes to the player as given, with no resolution or read-path check.
bool AudioPlayerNode::stream(const std::string& path, Codec codec) {
    const bool streaming = player.stream(path, codec);
    takeSourceChannelsIfUnset();
    return streaming;
}

void AudioPlayerNode::setSource(AudioPlayerSource* source) { player.setSource(source); }

// Acts only while the count is 0. With the default of 2, loading a mono file keeps 2, and after
// setNumberOfChannels(1) a stereo file still plays as mono.
void AudioPlayerNode::takeSourceChannelsIfUnset() {
    if (numberOfChannels.load(std::memory_order_relaxed) == 0) {
        numberOfChannels.store(player.getSourceNumberOfChannels(), std::memory_order_relaxed);
    }
}

void AudioPlayerNode::play() { player.play(); }
void AudioPlayerNode::pause() { player.pause(); }
void AudioPlayerNode::stop() { player.stop(); }
bool AudioPlayerNode::isPlaying() const { return player.isPlaying(); }
bool AudioPlayerNode::isLoopingEnabled() const { return player.isLoopingEnabled(); }
void AudioPlayerNode::setLoopingEnabled(bool enabled) { player.setLoopingEnabled(enabled); }
double AudioPlayerNode::getPosition() const { return player.getPosition(); }
void AudioPlayerNode::setPosition(double seconds) { player.setPosition(seconds); }
double AudioPlayerNode::getDuration() const { return player.getDuration(); }
double AudioPlayerNode::getStartPosition() const { return player.getStartPosition(); }
void AudioPlayerNode::setStartPosition(double seconds) { player.setStartPosition(seconds); }
double AudioPlayerNode::getEndPosition() const { return player.getEndPosition(); }
void AudioPlayerNode::setEndPosition(double seconds) { player.setEndPosition(seconds); }
std::uint32_t AudioPlayerNode::getSourceSampleRate() const { return player.getSourceSampleRate(); }
std::uint32_t AudioPlayerNode::getSourceNumberOfChannels() const { return player.getSourceNumberOfChannels(); }

std::uint32_t AudioPlayerNode::getNumberOfChannels() const { return numberOfChannels.load(std::memory_order_relaxed); }

// 0 is accepted and means the next load takes the source's count; produce outputs silence while it
// stays 0.
void AudioPlayerNode::setNumberOfChannels(std::uint32_t channels) {
    if (channels > maxChannels) {
        Logger::error("[AudioPlayerNode] The player plays at most 2 channels; refused " + std::to_string(channels) +
                      ".");
        return;
    }
    numberOfChannels.store(channels, std::memory_order_relaxed);
}

// "position" must be a finite number or its error is returned. "isLoopingEnabled" is converted to
// bool directly, and other keys go to the base class.
Result<void> AudioPlayerNode::setValue(const std::string& key, const TSAny& value) {
    if (key == "isLoopingEnabled") {
        setLoopingEnabled(TSAny::convert<bool>(value));
        return Result<void>();
    }
    if (key == "position") {
        const Result<double> seconds = finiteNumberFor<double>(key, value);
        if (seconds.isError()) {
            return seconds.error();
        }
        setPosition(seconds.value());
        return Result<void>();
    }
    return SingleBusAudioSourceNode::setValue(key, value);
}

// These four keys are answered from the player; any other key is left to the base class.
Result<TSAny> AudioPlayerNode::getValue(const std::string& key) {
    if (key == "isLoopingEnabled") {
        return makeSuccessResult<TSAny>(TSAny(isLoopingEnabled()));
    }
    if (key == "position") {
        return makeSuccessResult<TSAny>(TSAny(getPosition()));
    }
    if (key == "duration") {
        return makeSuccessResult<TSAny>(TSAny(getDuration()));
    }
    if (key == "isPlaying") {
        return makeSuccessResult<TSAny>(TSAny(isPlaying()));
    }
    return SingleBusAudioSourceNode::getValue(key);
}

// An unset format is accepted without touching the node's channel count.
bool AudioPlayerNode::setBusFormat(AudioBusFormat& output) {
    if (!output.isSet()) {
        return true;
    }
    if (output.numberOfChannels > maxChannels) {
        Logger::error("[AudioPlayerNode] The player plays at most 2 channels; refused " + output.toString());
        return false;
    }
    // The negotiated count overrides whatever setNumberOfChannels or a load chose.
    if (output.numberOfChannels != numberOfChannels.load(std::memory_order_relaxed)) {
        Logger::warning("[AudioPlayerNode] The number of channels in the bus format does not match the node's number "
                        "of channels. Setting the node's number of channels to " +
                        std::to_string(output.numberOfChannels));
        numberOfChannels.store(output.numberOfChannels, std::memory_order_relaxed);
    }
    return true;
}

bool AudioPlayerNode::produce(AudioBus& output) {
    AudioBuffer<float>* buffer = output.getBuffer();
    if (buffer == nullptr) {
        return true;
    }
    // A relaxed load is enough: the count is read once and used for the whole block.
    const std::uint32_t channels = numberOfChannels.load(std::memory_order_relaxed);
    const std::uint32_t busChannels = buffer->getNumberOfChannels();
    const std::uint32_t frames = buffer->getNumberOfFrames();
    const std::uint32_t rate = buffer->getSampleRate();
    // Playing needs 1 or 2 channels, a bus at least that wide, and planar layout. Otherwise the
    // whole buffer is cleared, for example a count of 0 or a stereo node on a mono bus.
    const bool plays = (channels == 1 || channels == 2) && channels <= busChannels && !buffer->getIsInterleaved();
    if (!plays) {
        buffer->clear();
        return true;
    }
    // Pieces never exceed the scratch. For a block of 2.5 × maxScratchFrames frames, the pieces
    // are full, full and then half.
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t piece = std::min(frames - done, nodes::maxScratchFrames);
        // Mono is written straight into channel 0 at the running offset, without the scratch.
        if (channels == 1) {
            player.process(buffer->getWritePointer(0) + done, piece, 1, rate);
        } else {
            // The player fills the scratch interleaved for two channels, then the samples are
            // split into channels 0 and 1 at the same offset.
            player.process(scratch.getData(), piece, 2, rate);
            float* const destination[2] = {buffer->getWritePointer(0) + done, buffer->getWritePointer(1) + done};
            buffer::deinterleaveSamples<float>(scratch.getData(), destination, 2, piece);
        }
        done += piece;
    }
    // A bus wider than what the node plays: the rest is silence, never stale samples.
    for (std::uint32_t c = channels; c < busChannels; ++c) {
        // For example, a mono node on a stereo bus zeroes channel 1 across all frames.
        std::fill_n(buffer->getWritePointer(c), frames, 0.0f);
    }
    return true;
}

// Registers the node under the type name "AudioPlayer", which is the type a configuration uses.
NodeTypeInfo AudioPlayerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("AudioPlayer", "Audio Player", "AudioNode that plays the loaded audio file.",
                                  {category::generation, category::music});
}

} // namespace tessaron
