// WAV and RF64 headers and samples written here; FLAC through libsndfile.
#include "AudioWriter.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace render {

namespace {

// Encodes float channel buffers as WAV or FLAC onto a descriptor that the caller opened and will
// close. AudioWriter::open picks the writer. The WAV one collects a provisional header and the
// samples in memory, sends them on in large pieces, and at the end rewrites the header in place
// where the descriptor can seek. The FLAC one hands everything to libsndfile, which writes back
// through callbacks that track the position. Calls go in one order: open, any number of writes,
// then finish once.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
// 8 + 8 + 8 + 4 bytes. The JUNK placeholder has the same length, so turning it into ds64 moves
// nothing behind it.
constexpr std::size_t kDs64Body = 28;  // RIFF size, data size, sample count (64 bits), table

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

// write may take fewer bytes than asked, so the loop moves on by what it took. EINTR means nothing
// was written, and the same piece is tried again.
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

// libsndfile's raw encoder turns floats into PCM words (clipped), into the writer's buffer, so
// the words are those of libsndfile's own WAV files.
struct BufferIo {
    std::vector<uint8_t>* buffer;

    static sf_count_t length(void*) { return 0; }
    static sf_count_t seek(sf_count_t, int, void*) { return 0; }
    static sf_count_t read(void*, sf_count_t, void*) { return 0; }
    static sf_count_t write(const void* p, sf_count_t count, void* data) {
        const uint8_t* bytes = static_cast<const uint8_t*>(p);
        static_cast<BufferIo*>(data)->buffer->insert(static_cast<BufferIo*>(data)->buffer->end(),
                                                     bytes, bytes + count);
        return count;
    }
    static sf_count_t tell(void*) { return 0; }
};

// Samples of every encoding end up in one byte buffer behind the header: floats packed here, PCM
// words appended by the encoder through BufferIo. dataBytes alone feeds the sizes in the final
// header, so it must match the encoded bytes exactly.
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
        buffer.reserve(kBufferSize + 4096);
        // dataBytes is still 0 and the sizes read as unknown; this header leaves with the first
        // flush, ahead of the samples.
        const std::vector<uint8_t> first = header(false);
        buffer.insert(buffer.end(), first.begin(), first.end());
        if (encoding != Encoding::WavFloat) {
            SF_INFO info{};
            info.samplerate = int(rate);
            info.channels = channels;
            info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE |
                          (encoding == Encoding::WavPcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
            pcm = sf_open_virtual(&callbacks, SFM_WRITE, &info, &io);
            // Without clipping, a sample above full scale could wrap round to the opposite sign.
            if (pcm != nullptr) sf_command(pcm, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        }
    }
    ~WavWriter() override {
        // Closed before the members go, because the encoder holds a pointer to io and, through it,
        // to buffer.
        if (pcm != nullptr) sf_close(pcm);
    }
    // write uses pcm unchecked for the PCM encodings, so open() must ask this first.
    bool ready() const { return encoding == Encoding::WavFloat || pcm != nullptr; }

    // Bytes reach the descriptor only when the buffer has filled to 64 KiB, or at the end. Stereo
    // float blocks of 512 frames are 4096 bytes each: behind the 94-byte header of a seekable file
    // the sixteenth makes 65630 and sets off the first flush.
    bool write(const float* const* in, int32_t frames) override {
        if (encoding == Encoding::WavFloat) {
            // Little-endian words into room made once, not a byte at a time.
            const std::size_t at = buffer.size();
            buffer.resize(at + std::size_t(frames > 0 ? frames : 0) * std::size_t(channels) * 4);
            uint8_t* p = buffer.data() + at;
            for (int32_t k = 0; k < frames; ++k)
                for (int c = 0; c < channels; ++c, p += 4) {
                    uint32_t bits;
                    // The sample's bits are kept as they are, NaN and values beyond full scale
                    // included; the shifts fix the byte order on any host.
                    std::memcpy(&bits, &in[c][k], sizeof bits);
                    p[0] = uint8_t(bits);
                    p[1] = uint8_t(bits >> 8);
                    p[2] = uint8_t(bits >> 16);
                    p[3] = uint8_t(bits >> 24);
                }
        } else {
            interleaved.resize(std::size_t(frames) * std::size_t(channels));
            for (int32_t k = 0; k < frames; ++k)
                for (int c = 0; c < channels; ++c) {
                    // The encoder's rounding of NaN is undefined; it is silence here.
                    const float x = in[c][k];
                    interleaved[std::size_t(k) * std::size_t(channels) + std::size_t(c)] =
                        std::isnan(x) ? 0.0f : x;
                }
            if (frames > 0 && sf_writef_float(pcm, interleaved.data(), frames) != frames) {
                error_ = std::string("cannot encode: ") + sf_strerror(pcm);
                return false;
            }
        }
        dataBytes += uint64_t(frames) * uint64_t(channels) * bytesPerSample;
        return buffer.size() < kBufferSize || flush();
    }

    // The pad byte stays out of dataBytes: a mono pcm24 file of 3 frames states 9 data bytes,
    // while header() counts 10 in the RIFF size. The samples are flushed before the header, so the
    // true sizes are written only once the data they describe has gone out.
    bool finish() override {
        if (dataBytes % 2 != 0) buffer.push_back(0);  // chunks are padded to even sizes
        if (!flush()) return false;
        if (!seekable) return true;
        const std::vector<uint8_t> last = header(true);
        // pwrite at offset 0 covers the first header byte for byte, which needs the stream to have
        // begun at the start of the file. A short write counts as a failure.
        if (pwrite(fd, last.data(), last.size(), 0) != ssize_t(last.size())) {
            error_ = std::string("cannot write the header: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kBufferSize = std::size_t(1) << 16;

    // The buffer is emptied on failure too, so a failed flush is not tried again with the same
    // bytes.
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
        // Everything after the first eight bytes of the file. For 1000 stereo float frames in a
        // seekable file: 4 + 36 + 8 + 18 + 12 + 8 + 8000 = 8086, and the file is 8094 bytes long.
        const uint64_t riffSize =
            4 + (seekable ? 8 + kDs64Body : 0) + 8 + fmtSize + (isFloat ? 12 : 0) + 8 + padded;
        // A size equal to the limit is still RIFF. Only finish() passes final as true, and only
        // when seekable, so the ds64 room is there whenever this holds.
        const bool rf64 = final && riffSize > riffLimit;
        const bool known = final;

        std::vector<uint8_t> out;
        tag(out, rf64 ? "RF64" : "RIFF");
        // RF64 keeps 0xFFFFFFFF in its 32-bit size fields and readers take the true sizes from
        // ds64; the first header says the same for want of a size.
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
        put32(out, rate * uint32_t(channels) * bytesPerSample);
        put16(out, uint32_t(channels) * bytesPerSample);
        put16(out, bytesPerSample * 8);
        if (extensible) {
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
    std::vector<float> interleaved;
    // io points at buffer and the encoder at io, so the writer must not be moved or copied; open()
    // builds it on the heap.
    BufferIo io{&buffer};
    SF_VIRTUAL_IO callbacks{BufferIo::length, BufferIo::seek, BufferIo::read, BufferIo::write,
                            BufferIo::tell};
    SNDFILE* pcm = nullptr;
};

// libsndfile writes through these. On a pipe the encoder's rewrite of its header at the end
// would land at the end of the stream (libsndfile reports the failed seek as success), so
// whatever comes after a failed seek is dropped: the stream keeps its first header, without
// the totals, as FLAC encoders leave it when they cannot seek.
struct FlacIo {
    int fd;
    bool seekable;
    sf_count_t position = 0;
    bool lost = false;  // a seek failed: the writes that follow were meant for elsewhere

    static FlacIo& of(void* data) { return *static_cast<FlacIo*>(data); }
    static sf_count_t length(void* data) {
        FlacIo& io = of(data);
        struct stat info;
        return io.seekable && fstat(io.fd, &info) == 0 ? sf_count_t(info.st_size) : io.position;
    }
    // On a pipe only a seek to the present position succeeds. With 8192 bytes sent, a seek to 0 or
    // one from the end returns -1 and marks the stream lost.
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        FlacIo& io = of(data);
        if (io.seekable) {
            const off_t at = lseek(io.fd, off_t(offset), whence);
            if (at >= 0) io.position = sf_count_t(at);
            return at < 0 ? -1 : sf_count_t(at);
        }
        const sf_count_t target = whence == SEEK_SET   ? offset
                                  : whence == SEEK_CUR ? io.position + offset
                                                       : -1;
        if (target == io.position) return target;
        io.lost = true;
        return -1;
    }
    static sf_count_t read(void*, sf_count_t, void*) { return 0; }
    static sf_count_t write(const void* p, sf_count_t count, void* data) {
        FlacIo& io = of(data);
        // Claiming the full count keeps the encoder from reporting the dropped rewrite as an
        // error.
        if (io.lost) return count;
        // The callback can return only a count: the reason is lost, and zero tells libsndfile that
        // the write failed.
        std::string ignored;
        if (count < 0 ||
            !writeAll(io.fd, static_cast<const uint8_t*>(p), std::size_t(count), ignored))
            return 0;
        io.position += count;
        return count;
    }
    static sf_count_t tell(void* data) { return of(data).position; }
};

class FlacWriter : public AudioWriter {
  public:
    FlacWriter(int fd, bool seekable, int channels) : io{fd, seekable}, channels(channels) {}
    ~FlacWriter() override {
        // Reached with an open file when finish was not called; closing still writes through io, a
        // member that is alive here.
        if (file != nullptr) sf_close(file);
    }

    bool open(Encoding encoding, uint32_t rate) {
        if (io.seekable) {
            const off_t at = lseek(io.fd, 0, SEEK_CUR);
            io.position = at < 0 ? 0 : sf_count_t(at);
        }
        SF_INFO info{};
        info.samplerate = int(rate);
        info.channels = channels;
        info.format =
            SF_FORMAT_FLAC | (encoding == Encoding::Flac24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
        file = sf_open_virtual(&callbacks, SFM_WRITE, &info, &io);
        if (file == nullptr) {
            error_ = std::string("cannot write FLAC: ") + sf_strerror(nullptr);
            return false;
        }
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
        // Cleared before the close, so the destructor does not close it a second time even when
        // this fails. sf_close encodes the last samples and rewrites the stream header through the
        // callbacks.
        file = nullptr;
        if (sf_close(closing) != 0) {
            error_ = "cannot finish the FLAC stream";
            return false;
        }
        return true;
    }

  private:
    SF_VIRTUAL_IO callbacks{FlacIo::length, FlacIo::seek, FlacIo::read, FlacIo::write,
                            FlacIo::tell};
    FlacIo io;
    int channels;
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
};

}  // namespace

std::unique_ptr<AudioWriter> AudioWriter::open(int fd, bool seekable, Encoding encoding,
                                               int channels, uint32_t rate, std::string& error,
                                               uint64_t riffLimit) {
    // header() divides by the bytes of a frame, which would be zero without channels.
    if (channels < 1) {
        error = "no audio channels to write";
        return nullptr;
    }
    if (encoding == Encoding::Flac24 || encoding == Encoding::Flac16) {
        if (channels > 8) {
            error = "FLAC holds at most 8 channels; the plug-in has " + std::to_string(channels);
            return nullptr;
        }
        auto flac = std::make_unique<FlacWriter>(fd, seekable, channels);
        if (!flac->open(encoding, rate)) {
            error = flac->error();
            return nullptr;
        }
        return flac;
    }
    auto wav = std::make_unique<WavWriter>(fd, seekable, encoding, channels, rate, riffLimit);
    if (!wav->ready()) {
        error = std::string("cannot set up the PCM encoder: ") + sf_strerror(nullptr);
        return nullptr;
    }
    return wav;
}

}  // namespace render
