// The WAV writer read back by libsndfile: RF64 past the RIFF limit (tried at a lowered limit),
// streaming sizes when it cannot seek, and NaN kept out of the encoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "AudioWriter.h"

namespace {

using render::AudioWriter;
using render::Encoding;

// Owns a fresh temporary file for one test: the open descriptor goes to the writer, the path to
// the readers. The tests declare it before the writer, so the writer is destroyed first, while the
// descriptor is still open.
class TempFile {
  public:
    TempFile() {
        // A writable array, because mkstemp replaces the X's in place; the path is therefore
        // copied after the call.
        char name[] = "/tmp/corvane-writer-test.XXXXXX";
        fd = mkstemp(name);
        path = name;
    }
    ~TempFile() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    std::string bytes() const {
        std::string out;
        FILE* f = std::fopen(path.c_str(), "rb");
        // c is an int so that a 0xFF byte stays distinct from EOF. A file that cannot be opened
        // gives an empty string.
        for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) out.push_back(char(c));
        if (f != nullptr) std::fclose(f);
        return out;
    }
    int fd = -1;
    std::string path;
};

// Frames of a ramp that also passes full scale, one buffer per channel.
std::vector<std::vector<float>> ramp(int channels, int frames) {
    std::vector<std::vector<float>> out(std::size_t(channels),
                                        std::vector<float>(std::size_t(frames), 0.0f));
    // Channel c is scaled by (c + 1) / channels, so swapped channels would show. With two channels
    // the first frame is -0.625 and -1.25, and the last channel alone passes full scale.
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < frames; ++k)
            out[std::size_t(c)][std::size_t(k)] =
                float(-1.25 + 2.5 * double(k) / double(frames)) * float(c + 1) / float(channels);
    return out;
}

// Feeds the audio in blocks and then finishes the file; a failed write returns at once, leaving
// its reason in writer.error(). Needs at least one channel, since the frame count comes from
// audio[0].
bool writeAll(AudioWriter& writer, const std::vector<std::vector<float>>& audio, int block) {
    const int frames = int(audio[0].size());
    std::vector<const float*> p(audio.size());
    for (int start = 0; start < frames; start += block) {
        for (std::size_t c = 0; c < audio.size(); ++c) p[c] = audio[c].data() + start;
        // The last block may be short: 1000 frames in blocks of 64 make 15 full blocks and one of
        // 40.
        if (!writer.write(const_cast<float* const*>(p.data()), std::min(block, frames - start)))
            return false;
    }
    return writer.finish();
}

// Each byte goes through uint8_t first; a signed char of 0xFF would otherwise widen to 0xFFFFFFFF
// and spoil the higher bytes. The caller ensures that at + 3 is inside b.
uint32_t le32(const std::string& b, std::size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

struct Case {
    Encoding encoding;
    int channels, frames;
    float tolerance;  // of the samples read back as floats
};

TEST(AudioWriter, SwitchesToRf64PastTheLimitAndReadsBackWhole) {
    // Float must come back exactly, PCM within one step of its width. The 24-bit case has 999 * 3
    // = 2997 data bytes, hence the pad.
    const Case cases[] = {{Encoding::WavFloat, 2, 1000, 0.0f},
                          {Encoding::WavPcm24, 1, 999, 1.0f / 8388608},  // odd: a pad byte
                          {Encoding::WavPcm16, 3, 777, 1.0f / 32768},    // extensible
                          {Encoding::WavFloat, 5, 301, 0.0f}};
    for (const Case& c : cases) {
        // Each case's samples take more than 2000 bytes (the smallest is 2997), so the low limit
        // forces the switch for all four.
        for (const bool small : {false, true}) {
            SCOPED_TRACE(std::to_string(c.channels) + " channels, " + (small ? "low" : "normal") +
                         " limit");
            TempFile file;
            std::string error;
            auto writer = AudioWriter::open(file.fd, true, c.encoding, c.channels, 48000, error,
                                            small ? 2000 : render::kRiffLimit);
            ASSERT_TRUE(writer) << error;
            const auto audio = ramp(c.channels, c.frames);
            ASSERT_TRUE(writeAll(*writer, audio, 64)) << writer->error();
            const std::string bytes = file.bytes();
            EXPECT_EQ(bytes.substr(0, 4), small ? "RF64" : "RIFF");
            EXPECT_EQ(bytes.size() % 2, 0u);
            if (small) {
                // RF64 fills the 32-bit size with ones and keeps the real sizes in a ds64 chunk,
                // which comes right after "WAVE", at byte 12.
                EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
                EXPECT_EQ(bytes.substr(12, 4), "ds64");
            } else {
                // The RIFF size leaves out its own 8 bytes of tag and length.
                EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
            }
            SF_INFO info{};
            SNDFILE* in = sf_open(file.path.c_str(), SFM_READ, &info);
            ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, c.frames);
            EXPECT_EQ(info.channels, c.channels);
            EXPECT_EQ(info.samplerate, 48000);
            std::vector<float> back(std::size_t(c.frames) * std::size_t(c.channels));
            EXPECT_EQ(sf_readf_float(in, back.data(), c.frames), c.frames);
            sf_close(in);
            float worst = 0.0f;
            for (int k = 0; k < c.frames; ++k)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const float sample = audio[std::size_t(ch)][std::size_t(k)];
                    // PCM clips at full scale, so the expected value is clipped too; float has to
                    // keep the samples beyond it.
                    const float x = c.encoding == Encoding::WavFloat
                                        ? sample
                                        : std::max(-1.0f, std::min(1.0f, sample));
                    worst = std::max(worst, std::fabs(back[std::size_t(k * c.channels + ch)] - x));
                }
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

// On a pipe the sizes are unknown, as streaming writers leave them; the samples follow.
TEST(AudioWriter, WritesUnknownSizesWhenItCannotSeek) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string error;
    auto writer = AudioWriter::open(fds[1], false, Encoding::WavPcm16, 2, 44100, error);
    ASSERT_TRUE(writer) << error;
    const auto audio = ramp(2, 100);
    ASSERT_TRUE(writeAll(*writer, audio, 30)) << writer->error();
    // The read loop below ends when read() returns 0, which needs every write end closed. Writing
    // everything before reading works because the 444 bytes fit in the pipe's buffer.
    close(fds[1]);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, std::size_t(n));
    close(fds[0]);
    // A 44-byte header, then 100 frames * 2 channels * 2 bytes.
    ASSERT_EQ(bytes.size(), 44u + 400u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32(bytes, 40), 0xFFFFFFFFu);
    // The first frame: -0.625 on the left, -1.25 (clipped) on the right.
    EXPECT_EQ(int16_t(uint16_t(uint8_t(bytes[44]) | uint8_t(bytes[45]) << 8)), -20480);
    // Low byte first; the cast through uint16_t to int16_t restores the sign, so 00 80 reads as
    // 0x8000, or -32768.
    EXPECT_EQ(int16_t(uint16_t(uint8_t(bytes[46]) | uint8_t(bytes[47]) << 8)), -32768);
}

TEST(AudioWriter, NanIsSilenceInEveryFormat) {
    for (const Encoding encoding : {Encoding::WavPcm16, Encoding::WavPcm24, Encoding::Flac16}) {
        TempFile file;
        std::string error;
        auto writer = AudioWriter::open(file.fd, true, encoding, 1, 8000, error);
        ASSERT_TRUE(writer) << error;
        // The ordinary samples on both sides show that the NaN does not disturb its neighbours.
        const std::vector<std::vector<float>> audio = {{0.5f, std::nanf(""), -0.5f}};
        ASSERT_TRUE(writeAll(*writer, audio, 3)) << writer->error();
        writer.reset();
        SF_INFO info{};
        SNDFILE* in = sf_open(file.path.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        // Filled with ones so that a sample left unread cannot pass for silence.
        float back[3] = {1, 1, 1};
        EXPECT_EQ(sf_readf_float(in, back, 3), 3);
        sf_close(in);
        EXPECT_NEAR(back[0], 0.5f, 1e-4f);
        EXPECT_EQ(back[1], 0.0f);
        EXPECT_NEAR(back[2], -0.5f, 1e-4f);
    }
}

}  // namespace
