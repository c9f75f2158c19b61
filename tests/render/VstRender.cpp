// The VST 2.4 plug-in rendered through PluginHost, for comparison with its LV2 twin.
#include "VstRender.h"

#include "PluginHost.h"

namespace render::test {

// Plays the given blocks through one freshly loaded plug-in and gathers each output channel into
// one long vector. Parameters are set between open and start, so they hold from the first block
// on. When loading fails, the result has no channels and carries the text load left in its error.
Rendered renderVst(const std::string& path, float rate, int32_t block,
                   const std::vector<std::pair<int, float>>& parameters,
                   const std::vector<std::vector<BlockEvent>>& blocks, uint64_t frames) {
    Rendered out;
    HostSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = block;
    std::unique_ptr<PluginHost> host = PluginHost::load(path, settings, out.error);
    if (host == nullptr) return out;
    host->open();
    for (const auto& [index, value] : parameters) host->setParameter(index, value);
    host->start();
    const int channels = host->effect()->numOutputs;
    out.channels.assign(std::size_t(channels), {});
    std::vector<std::vector<float>> buffers(std::size_t(channels),
                                            std::vector<float>(std::size_t(block), 0.0f));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // With 1000 frames at a block of 512, the second block has 488 left and is cut to that.
        // The subtraction is unsigned, so the caller must not pass more blocks than the frames
        // reach into.
        const uint64_t left = frames - uint64_t(i) * uint64_t(block);
        const int32_t n = left < uint64_t(block) ? int32_t(left) : block;
        host->process(blocks[i], pointers.data(), n);
        for (int c = 0; c < channels; ++c)
            out.channels[std::size_t(c)].insert(out.channels[std::size_t(c)].end(),
                                                buffers[std::size_t(c)].begin(),
                                                buffers[std::size_t(c)].begin() + n);
    }
    return out;
}

}  // namespace render::test
