// Reading and writing the standard program and bank containers.
#include "Preset.h"

#include <cstring>

#include "PluginHost.h"

namespace render {

using namespace vst;

namespace {

// Converts between preset bytes and calls on a running plug-in. Loading wraps the bytes in a
// bounds-checked reader, picks a path by the kind stored at byte 8, and sends parameters or a
// chunk through the host. A parameter bank is a run of complete programs, so it reuses the
// single-program routine, which reports how many bytes it consumed. Saving builds the body first
// and then puts the container header in front of it.
constexpr int32_t kCcnK = fourCharCode('C', 'c', 'n', 'K');
constexpr int32_t kFxCk = fourCharCode('F', 'x', 'C', 'k');
constexpr int32_t kFPCh = fourCharCode('F', 'P', 'C', 'h');
constexpr int32_t kFxBk = fourCharCode('F', 'x', 'B', 'k');
constexpr int32_t kFBCh = fourCharCode('F', 'B', 'C', 'h');
// The name field starts at byte 28 of a program and takes 28 bytes, which gives 56.
constexpr std::size_t kProgramHeader = 56;  // up to the parameters or the chunk size
constexpr std::size_t kBankHeader = 156;
constexpr std::size_t kNameField = 28;

// A view over bytes it does not own, so they must outlive it. The readers do not check bounds:
// call has() for the range first.
class In {
  public:
    In(const uint8_t* p, std::size_t n) : data(p), size(n) {}
    // Testing at first keeps the subtraction from wrapping, and at + n is never formed because it
    // could overflow. With size 60, at 56 and n 4 fits, but n 5 does not.
    bool has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    // Bytes are widened to unsigned before shifting, so a high first byte cannot shift into a sign
    // bit. 00 00 01 00 reads as 256.
    int32_t i32(std::size_t at) const {
        return int32_t((uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                       (uint32_t(data[at + 2]) << 8) | uint32_t(data[at + 3]));
    }
    // Copies the bit pattern rather than converting the number: 3F 80 00 00 gives 1.0.
    float f32(std::size_t at) const {
        const uint32_t bits = uint32_t(i32(at));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const uint8_t* at(std::size_t offset) const { return data + offset; }
    std::size_t length() const { return size; }

  private:
    const uint8_t* data;
    std::size_t size;
};

// Writes the highest byte first, the order In::i32 reads. The shift is signed so that the loop can
// end at -8.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

bool checkId(PluginHost& host, int32_t id, std::string& error) {
    if (id == host.effect()->uniqueID) return true;
    error = "the preset is for plug-in id '" + fourCharText(id) + "', but this plug-in's id is '" +
            fourCharText(host.effect()->uniqueID) + "'";
    return false;
}

bool takesChunks(PluginHost& host, std::string& error) {
    if (host.effect()->flags & effFlagsProgramChunks) return true;
    error = "the preset holds an opaque chunk, but the plug-in does not take chunks";
    return false;
}

// One FxCk or FPCh program at offset; the current program receives it.
bool applyProgram(PluginHost& host, const In& in, std::size_t offset, std::string& error,
                  std::size_t* used) {
    // One check covers the whole fixed header, so the reads up to the name's last byte need no
    // checks of their own.
    if (!in.has(offset, kProgramHeader) || in.i32(offset) != kCcnK) {
        error = "malformed program (no CcnK header)";
        return false;
    }
    const int32_t magic = in.i32(offset + 8);
    if (!checkId(host, in.i32(offset + 16), error)) return false;
    // One byte longer than the field and zeroed, so the name is terminated even when the file
    // fills all 28 bytes.
    char name[kNameField + 1] = {};
    std::memcpy(name, in.at(offset + 28), kNameField);

    if (magic == kFxCk) {
        const int32_t count = in.i32(offset + 24);
        // A negative count must be refused before the cast, which would turn it into a huge size.
        if (count < 0 || !in.has(offset + kProgramHeader, std::size_t(count) * 4)) {
            error = "malformed program: its parameter count runs past the end of the file";
            return false;
        }
        host.dispatch(effBeginSetProgram);
        // The file and the plug-in may disagree on the count. With 10 values for 8 parameters the
        // last two are skipped; with 5 values the remaining parameters are not set.
        const int32_t apply = count < host.effect()->numParams ? count : host.effect()->numParams;
        for (int32_t i = 0; i < apply; ++i)
            host.setParameter(i, in.f32(offset + kProgramHeader + 4 * std::size_t(i)));
        host.dispatch(effSetProgramName, 0, 0, name);
        host.dispatch(effEndSetProgram);
        // Measured from the file's count, not from the number applied: 10 values give 56 + 40 =
        // 96, so the next program is found even when values were skipped.
        if (used != nullptr) *used = kProgramHeader + 4 * std::size_t(count);
        return true;
    }
    if (magic == kFPCh) {
        if (!takesChunks(host, error)) return false;
        // A missing size field becomes -1 and so takes the same error path as a negative size.
        const int32_t size =
            in.has(offset + kProgramHeader, 4) ? in.i32(offset + kProgramHeader) : -1;
        if (size < 0 || !in.has(offset + kProgramHeader + 4, std::size_t(size))) {
            error = "malformed program: its chunk runs past the end of the file";
            return false;
        }
        host.dispatch(effBeginSetProgram);
        // Index 1 means the chunk is for the current program; the bank path passes 0 for the whole
        // bank. The pointer leads straight into the preset's bytes, and the cast is there because
        // dispatch takes a non-const pointer.
        host.dispatch(effSetChunk, 1, size,
                      const_cast<uint8_t*>(in.at(offset + kProgramHeader + 4)));
        host.dispatch(effEndSetProgram);
        if (used != nullptr) *used = kProgramHeader + 4 + std::size_t(size);
        return true;
    }
    error = "not a program or bank file (unknown kind '" + fourCharText(magic) + "')";
    return false;
}

}  // namespace

bool loadPreset(PluginHost& host, const std::string& bytes, std::string& error) {
    const In in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!in.has(0, 12) || in.i32(0) != kCcnK) {
        error = "not a VST program or bank file (no CcnK header)";
        return false;
    }
    const int32_t magic = in.i32(8);
    if (magic == kFxCk || magic == kFPCh) return applyProgram(host, in, 0, error, nullptr);
    if (magic != kFxBk && magic != kFBCh) {
        error = "not a VST program or bank file (unknown kind '" + fourCharText(magic) + "')";
        return false;
    }
    // Covers the version, program count and current program read further down.
    if (!in.has(0, kBankHeader)) {
        error = "malformed bank: the header is cut short";
        return false;
    }
    if (!checkId(host, in.i32(16), error)) return false;
    const int32_t version = in.i32(12);
    if (magic == kFBCh) {
        if (!takesChunks(host, error)) return false;
        const int32_t size = in.has(kBankHeader, 4) ? in.i32(kBankHeader) : -1;
        if (size < 0 || !in.has(kBankHeader + 4, std::size_t(size))) {
            error = "malformed bank: its chunk runs past the end of the file";
            return false;
        }
        host.dispatch(effSetChunk, 0, size, const_cast<uint8_t*>(in.at(kBankHeader + 4)));
        return true;
    }
    const int32_t programs = in.i32(24);
    if (programs < 0) {
        error = "malformed bank: negative program count";
        return false;
    }
    const int32_t apply =
        programs < host.effect()->numPrograms ? programs : host.effect()->numPrograms;
    // Programs lie back to back after the bank header. Two programs of 10 parameters start at 156
    // and 252.
    std::size_t offset = kBankHeader;
    for (int32_t p = 0; p < apply; ++p) {
        // Must come before applyProgram, which writes into whichever program is current.
        host.dispatch(effSetProgram, 0, p);
        std::size_t used = 0;
        // Each program carries its own header and id, checked again here. A failure ends the load
        // with the earlier programs already applied.
        if (!applyProgram(host, in, offset, error, &used)) return false;
        offset += used;
    }
    // The loop leaves the last applied program selected, so one is chosen explicitly: the stored
    // one from version 2 on, otherwise 0. An index outside the plug-in's range also becomes 0.
    const int32_t current = version >= 2 ? in.i32(28) : 0;
    host.dispatch(effSetProgram, 0,
                  current >= 0 && current < host.effect()->numPrograms ? current : 0);
    return true;
}

std::vector<uint8_t> saveProgram(PluginHost& host) {
    AEffect* e = host.effect();
    const bool chunk = (e->flags & effFlagsProgramChunks) != 0;
    void* data = nullptr;
    // The plug-in stores the address of its own buffer in data and returns the size. The bytes are
    // copied into the body below.
    const int32_t chunkSize = chunk ? int32_t(host.dispatch(effGetChunk, 1, 0, &data)) : 0;
    // When no usable chunk comes back, the parameter list is written instead, and the kind written
    // below follows this choice.
    const bool useChunk = chunk && data != nullptr && chunkSize > 0;

    std::vector<uint8_t> body;
    put32(body, uint32_t(useChunk ? kFPCh : kFxCk));
    put32(body, 1);  // format version
    put32(body, uint32_t(e->uniqueID));
    put32(body, uint32_t(e->version));
    put32(body, uint32_t(e->numParams));
    // Cut to 27 characters so that the zeroed 28-byte field keeps a terminator.
    const std::string name = host.text(effGetProgramName).substr(0, kNameField - 1);
    char field[kNameField] = {};
    std::memcpy(field, name.data(), name.size());
    body.insert(body.end(), field, field + kNameField);
    if (useChunk) {
        put32(body, uint32_t(chunkSize));
        const auto* bytes = static_cast<const uint8_t*>(data);
        body.insert(body.end(), bytes, bytes + chunkSize);
    } else {
        for (int32_t i = 0; i < e->numParams; ++i) {
            const float value = host.getParameter(i);
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            put32(body, bits);
        }
    }
    std::vector<uint8_t> file;
    put32(file, uint32_t(kCcnK));
    // The size counts what follows this field. For 10 parameters the body is 20 + 28 + 40 = 88
    // bytes and the file 96.
    put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

}  // namespace render
