// WAV and RF64 headers and samples written here; FLAC through libsndfile.
#include "AudioWriter.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace render {

namespace {

// Turns blocks of float channels into a WAV, RF64 or FLAC stream on a file descriptor.
// AudioWriter::open picks the writer; the caller then calls write for each block and finish once
// at the end, and a false result leaves its reason in the error text. The WAV writer gathers bytes
// in a buffer, starts with a header whose sizes are unknown and, on a seekable file, writes the
// header again once the sizes are known. The FLAC writer interleaves the samples and leaves the
// encoding to libsndfile.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr std::size_t kDs64Body = 28;  // RIFF size, data size, sample count (64 bits), table

// Low byte first whatever the host's byte order, and bits above 16 are dropped, so a sample of -1
// passed as uint32_t comes out as FF FF.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}
void tag(std::vector<uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

uint32_t clamp32(uint64_t v) {
    return v >= kUnknown ? kUnknown : uint32_t(v);
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR means
// nothing was written, and the same bytes are tried again.
bool writeAll(int fd, const uint8_t* p, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// Sample words are rounded to the nearest integer, halves to even, and clipped: a float of
// 1.0 is the largest positive word, -1.0 the smallest.
int32_t rounded(double scaled, double low, double high) {
    // Tested first: every comparison with NaN is false, so it would reach the integer conversion,
    // which is undefined for it.
    if (std::isnan(scaled)) return 0;
    if (scaled >= high) return int32_t(high);
    if (scaled <= low) return int32_t(low);
    // Halves go to even in the default rounding mode: 0.5 gives 0, 1.5 and 2.5 both give 2.
    return int32_t(std::nearbyint(scaled));
}

class WavWriter : public AudioWriter {
  public:
    WavWriter(int fd, bool seekable, Encoding encoding, int channels, uint32_t rate,
              uint64_t riffLimit)
        : fd(fd),
          seekable(seekable),
          encoding(encoding),
          channels(channels),
          rate(rate),
          riffLimit(riffLimit),
          bytesPerSample(encoding == Encoding::WavFloat   ? 4
                         : encoding == Encoding::WavPcm24 ? 3
                                                          : 2) {
        // The flush check comes after a whole frame, so the buffer can pass kBufferSize by part of
        // a frame; the extra room avoids a reallocation then.
        buffer.reserve(kBufferSize + 4096);
        // The header only goes into the buffer here, so a descriptor that cannot be written shows
        // up at the first flush, not in the constructor.
        const std::vector<uint8_t> first = header(false);
        buffer.insert(buffer.end(), first.begin(), first.end());
    }

    bool write(const float* const* in, int32_t frames) override {
        for (int32_t k = 0; k < frames; ++k) {
            for (int c = 0; c < channels; ++c) {
                const float x = in[c][k];
                if (encoding == Encoding::WavFloat) {
                    // The float's bits are stored unchanged: values beyond 1.0 and NaN are neither
                    // clipped nor replaced, unlike in the PCM formats.
                    uint32_t bits;
                    std::memcpy(&bits, &x, sizeof bits);
                    put32(buffer, bits);
                } else if (encoding == Encoding::WavPcm24) {
                    const uint32_t v = uint32_t(toPcm24(x));
                    buffer.push_back(uint8_t(v));
                    buffer.push_back(uint8_t(v >> 8));
                    buffer.push_back(uint8_t(v >> 16));
                } else {
                    put16(buffer, uint32_t(toPcm16(x)));
                }
            }
            if (buffer.size() >= kBufferSize && !flush()) return false;
        }
        // Widened to 64 bits before multiplying, so the count does not wrap when the data passes 4
        // GiB.
        dataBytes += uint64_t(frames) * uint64_t(channels) * bytesPerSample;
        return true;
    }

    bool finish() override {
        // Three mono 24-bit frames make 9 bytes and get one zero. dataBytes stays 9, as the data
        // chunk's size leaves out the padding while the RIFF size includes it.
        if (dataBytes % 2 != 0) buffer.push_back(0);  // chunks are padded to even sizes
        // Must precede the header rewrite: in a short file the first header is still in the buffer
        // and would overwrite the final one.
        if (!flush()) return false;
        if (!seekable) return true;
        const std::vector<uint8_t> last = header(true);
        // Replaces the first header in place, which works only because both have the same length
        // and the stream begins at offset 0.
        if (pwrite(fd, last.data(), last.size(), 0) != ssize_t(last.size())) {
            error_ = std::string("cannot write the header: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kBufferSize = std::size_t(1) << 16;

    bool flush() {
        const bool ok = writeAll(fd, buffer.data(), buffer.size(), error_);
        buffer.clear();
        return ok;
    }

    // The same size at the start and at the end. A file that can be rewritten keeps room for
    // the RF64 sizes in a JUNK chunk, which becomes ds64 when the data outgrows RIFF.
    std::vector<uint8_t> header(bool final) const {
        const bool isFloat = encoding == Encoding::WavFloat;
        const bool extensible = channels > 2;
        const uint32_t fmtSize = extensible ? 40 : isFloat ? 18 : 16;
        const uint64_t frames = dataBytes / (uint64_t(channels) * bytesPerSample);
        const uint64_t padded = dataBytes + dataBytes % 2;
        // Everything after the first 8 bytes of the file. For 1000 stereo 16-bit frames in a
        // seekable file: 4 + 36 + 8 + 16 + 0 + 8 + 4000 = 4072. A chunk added below must be
        // counted here too.
        const uint64_t riffSize =
            4 + (seekable ? 8 + kDs64Body : 0) + 8 + fmtSize + (isFloat ? 12 : 0) + 8 + padded;
        // finish asks for the final header only when the file is seekable, so the room for ds64 is
        // there whenever this is true.
        const bool rf64 = final && riffSize > riffLimit;
        const bool known = final;

        std::vector<uint8_t> out;
        tag(out, rf64 ? "RF64" : "RIFF");
        put32(out, known && !rf64 ? uint32_t(riffSize) : kUnknown);
        tag(out, "WAVE");
        if (seekable) {
            tag(out, rf64 ? "ds64" : "JUNK");
            put32(out, kDs64Body);
            if (rf64) {
                put64(out, riffSize);
                put64(out, dataBytes);
                put64(out, frames);
                put32(out, 0);
            } else {
                out.insert(out.end(), kDs64Body, 0);
            }
        }
        tag(out, "fmt ");
        put32(out, fmtSize);
        put16(out, extensible ? 0xFFFE : isFloat ? 3 : 1);
        put16(out, uint32_t(channels));
        put32(out, rate);
        // Bytes per second, then bytes per frame: 48000 Hz, stereo, 24 bits gives 288000 and 6.
        put32(out, rate * uint32_t(channels) * bytesPerSample);
        put16(out, uint32_t(channels) * bytesPerSample);
        put16(out, bytesPerSample * 8);
        if (extensible) {
            // The 22 bytes that follow: 2 for valid bits, 4 for speakers, 2 for the sample format
            // and 14 that complete its GUID. With the 16 basic bytes and this length field they
            // make fmtSize 40.
            put16(out, 22);
            put16(out, bytesPerSample * 8);
            put32(out, 0);  // no speaker positions
            put16(out, isFloat ? 3 : 1);
            const uint8_t guid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            out.insert(out.end(), guid, guid + sizeof guid);
        } else if (isFloat) {
            put16(out, 0);
        }
        if (isFloat) {
            tag(out, "fact");
            put32(out, 4);
            // Frames, not samples over all channels. In RF64 the true count is in ds64.
            put32(out, known && !rf64 ? clamp32(frames) : kUnknown);
        }
        tag(out, "data");
        put32(out, known && !rf64 ? uint32_t(dataBytes) : kUnknown);
        return out;
    }

    int fd;
    bool seekable;
    Encoding encoding;
    int channels;
    uint32_t rate;
    uint64_t riffLimit;
    uint32_t bytesPerSample;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> buffer;
};

class FlacWriter : public AudioWriter {
  public:
    explicit FlacWriter(int channels) : channels(channels) {}
    ~FlacWriter() override {
        if (file != nullptr) sf_close(file);
    }

    bool open(int fd, Encoding encoding, uint32_t rate) {
        SF_INFO info{};
        info.samplerate = int(rate);
        info.channels = channels;
        info.format =
            SF_FORMAT_FLAC | (encoding == Encoding::Flac24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
        // SF_FALSE keeps sf_close from closing the descriptor, which stays with the caller.
        file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (file == nullptr) {
            error_ = std::string("cannot write FLAC: ") + sf_strerror(nullptr);
            return false;
        }
        // Without clipping, samples beyond full scale could wrap round to the opposite sign.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }

    bool write(const float* const* in, int32_t frames) override {
        interleaved.resize(std::size_t(channels) * std::size_t(frames));
        for (int32_t k = 0; k < frames; ++k)
            for (int c = 0; c < channels; ++c) {
                // The encoder takes no NaN; it is silence here as in the WAV writer.
                const float x = in[c][k];
                interleaved[std::size_t(k) * std::size_t(channels) + std::size_t(c)] =
                    std::isnan(x) ? 0.0f : x;
            }
        if (sf_writef_float(file, interleaved.data(), frames) != frames) {
            error_ = std::string("write failed: ") + sf_strerror(file);
            return false;
        }
        return true;
    }

    bool finish() override {
        SNDFILE* closing = file;
        // Cleared before the close, so the destructor does not close the handle a second time,
        // even if closing fails.
        file = nullptr;
        if (sf_close(closing) != 0) {
            error_ = "cannot finish the FLAC stream";
            return false;
        }
        return true;
    }

  private:
    int channels;
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
};

}  // namespace

// 0.5 gives 16384; 1.0 scales to 32768 and is clipped to 32767.
int32_t toPcm16(float sample) {
    return rounded(double(sample) * 32768.0, -32768.0, 32767.0);
}

int32_t toPcm24(float sample) {
    // Scaled to 32 bits and the low byte dropped (rounding toward minus infinity), as
    // libsndfile stores 24-bit words, so both writers give the same samples.
    const int64_t word = rounded(double(sample) * 2147483648.0, -2147483648.0, 2147483647.0);
    // 1.0 clips to 2147483647 and becomes 8388607. A scaled value of 384 becomes 1, and -128
    // becomes -1, not 0.
    return int32_t(word >> 8);
}

std::unique_ptr<AudioWriter> AudioWriter::open(int fd, bool seekable, Encoding encoding,
                                               int channels, uint32_t rate, std::string& error,
                                               uint64_t riffLimit) {
    // The WAV header divides by the channel count, so zero must be stopped before a writer is
    // built.
    if (channels < 1) {
        error = "no audio channels to write";
        return nullptr;
    }
    if (encoding == Encoding::Flac24 || encoding == Encoding::Flac16) {
        if (channels > 8) {
            error = "FLAC holds at most 8 channels; the plug-in has " + std::to_string(channels);
            return nullptr;
        }
        auto flac = std::make_unique<FlacWriter>(channels);
        if (!flac->open(fd, encoding, rate)) {
            // The text is copied out before the failed writer is destroyed on return.
            error = flac->error();
            return nullptr;
        }
        return flac;
    }
    return std::make_unique<WavWriter>(fd, seekable, encoding, channels, rate, riffLimit);
}

}  // namespace render
