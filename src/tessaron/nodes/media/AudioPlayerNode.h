#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"
#include "tessaron/media/AudioPlayer.h"
#include "tessaron/media/Codec.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

class AudioPlayerSource;

// A source that plays an audio file into a graph through its own AudioPlayer, in one or two
// channels at the bus's sample rate. Paths given to load are resolved by the SDK root (action
// "resolveFilePath"), so asset alias paths ("@user/song.wav") work; a leading "file://" is dropped
// after resolution. A load on behalf of a network command (the action, or the configuration of a
// node it creates) reads only inside the asset directories (TessaronSDK::resolveReadPath). stream
// reads a WAV file from disk without resolving its path.
//
// The channel count follows, strongest first: the negotiated bus format, setNumberOfChannels, and
// a load while it is 0 (take the file's). A bus format of more than 2 channels is refused.
//
// Built from a configuration (type "AudioPlayer"), the node describes the configuration
// "audioFilePath" (loaded and played at once when given), the properties "isLoopingEnabled" and
// "isPlaying", and the actions "load" ({"audioFilePath"[, "codec"]}), "play", "stop" and "pause".
// Built with the default constructor it describes none of them. Either way getValue answers
// "isLoopingEnabled", "position", "duration" (seconds) and "isPlaying", and setValue takes
// "isLoopingEnabled" and "position".
//
// Exceptions: an unknown file extension (load by path, stream), an unknown codec text, a missing
// "audioFilePath" parameter and a failed or refused path resolution raise out of the call (and out
// of the configuring constructor).
//
// Threads: loads, values and actions run on the control thread, produce on the audio thread; the
// player's own rules apply (AudioPlayer). produce allocates nothing: stereo goes through a
// 2 x 48000 interleaved scratch, so longer blocks are played in pieces of 48000 frames.
class TESSARON_API AudioPlayerNode : public SingleBusAudioSourceNode {
public:
    AudioPlayerNode();
    explicit AudioPlayerNode(const TSAnyMap& configuration);
    ~AudioPlayerNode() override;

    // The codec comes from the path's extension, in any letter case.
    bool load(const std::string& path);
    bool load(const std::string& path, Codec codec);
    bool load(const std::vector<std::uint8_t>& bytes, Codec codec);
    bool load(const AudioBuffer<float>& buffer, bool copy);
    bool stream(const std::string& path);
    bool stream(const std::string& path, Codec codec);
    void setSource(AudioPlayerSource* source);

    void play();
    void pause();
    void stop();
    bool isPlaying() const;
    bool isLoopingEnabled() const;
    void setLoopingEnabled(bool enabled);
    double getPosition() const;
    void setPosition(double seconds);
    double getDuration() const;
    double getStartPosition() const;
    void setStartPosition(double seconds);
    double getEndPosition() const;
    void setEndPosition(double seconds);
    std::uint32_t getSourceSampleRate() const;
    std::uint32_t getSourceNumberOfChannels() const;

    // What load does to a path before it opens it: resolved by the SDK root (action
    // "resolveFilePath"), a leading "file://" dropped, then TessaronSDK::resolveReadPath (for a
    // network command, the canonical path inside the asset directories). A refusal of either
    // throws std::runtime_error.
    static std::string resolveFilePath(const std::string& path);

    std::uint32_t getNumberOfChannels() const;
    // 0 (take the next loaded file's count), 1 or 2; a larger count is refused and logged.
    void setNumberOfChannels(std::uint32_t numberOfChannels);

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;

    // Takes a set format's channel count (logging when it changes the node's); never changes the
    // format. False for more than 2 channels.
    bool setBusFormat(AudioBusFormat& output) override;
    // Fills the bus from the player; channels the node does not play are cleared. Always true.
    bool produce(AudioBus& output) override;
    using SingleBusAudioSourceNode::produce;

    static NodeTypeInfo getNodeTypeInfo();

private:
    void registerDescriptions();
    Result<TSAny> handleLoad(const TSAnyMap& params);
    void takeSourceChannelsIfUnset();

    AudioPlayer player;
    std::atomic<std::uint32_t> numberOfChannels{2};
    buffer::AudioData<float> scratch;
};

} // namespace tessaron
