// Reading the input audio block by block.
#include "InputAudio.h"

namespace render {

// Feeds blocks of an audio file to a plug-in's inputs through libsndfile. open must succeed before
// fill is called, since fill relies on its handle and info. The destructor closes the file, also
// after open has refused its rate.
InputAudio::~InputAudio() {
    if (file != nullptr) sf_close(file);
}

bool InputAudio::open(const std::string& path, uint32_t rate, const std::string& rateHint,
                      std::string& error) {
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = std::string("cannot read the audio: ") + sf_strerror(nullptr);
        return false;
    }
    if (info.samplerate != int(rate)) {
        // The file's rate is appended to the hint, so "give --rate" ends as "give --rate 48000".
        error = "its sample rate is " + std::to_string(info.samplerate) + " Hz and the render's " +
                std::to_string(rate) + " Hz; " + rateHint + " " + std::to_string(info.samplerate);
        return false;
    }
    return true;
}

bool InputAudio::fill(float* const* channels, int count, uint64_t start, int32_t frames) {
    const std::size_t width = std::size_t(info.channels);
    buffer.assign(std::size_t(frames) * width, 0.0f);
    sf_count_t got = 0;
    if (start < uint64_t(info.frames)) {
        // Blocks that follow on from one another need no seek; position is where the last read
        // ended.
        if (start != position && sf_seek(file, sf_count_t(start), SEEK_SET) < 0) return false;
        got = sf_readf_float(file, buffer.data(), frames);
        if (got < 0) return false;
        position = start + uint64_t(got);
    }
    for (int c = 0; c < count; ++c) {
        // A stereo file with four inputs leaves inputs 2 and 3 silent.
        const int from = info.channels == 1 ? 0 : c;
        for (int32_t k = 0; k < frames; ++k)
            channels[c][k] = from < info.channels && k < got
                                 ? buffer[std::size_t(k) * width + std::size_t(from)]
                                 : 0.0f;
    }
    return true;
}

}  // namespace render
