// The format table.
#include "AudioFormats.h"

namespace render {

namespace {

// Maps render format names to encodings through this one table, which the name list, the lookup
// and the known-name test walk in row order, while defaultFormat returns names that must stay in
// it.
const struct {
    const char* name;
    Encoding encoding;
} kFormats[] = {{"float", Encoding::WavFloat},
                {"pcm24", Encoding::WavPcm24},
                {"pcm16", Encoding::WavPcm16},
                {"flac", Encoding::Flac24},
                {"flac16", Encoding::Flac16}};

}  // namespace

const std::vector<std::string>& formatNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& f : kFormats) all.push_back(f.name);
        return all;
    }();
    return names;
}

std::string formatList() {
    std::string out;
    for (const std::string& name : formatNames()) out += (out.empty() ? "" : ", ") + name;
    return out;
}

bool knownFormat(const std::string& format) {
    for (const auto& f : kFormats)
        if (format == f.name) return true;
    return false;
}

Encoding encodingOf(const std::string& format) {
    for (const auto& f : kFormats)
        if (format == f.name) return f.encoding;
    return Encoding::WavFloat;
}

// Only the last five bytes count: "mix.flac" and "mix.FLAC" give flac, "mix.Flac" gives float. The
// length test keeps substr from starting before the front of a short name.
std::string defaultFormat(const std::string& output) {
    const std::size_t n = output.size();
    const std::string last = n >= 5 ? output.substr(n - 5) : "";
    return last == ".flac" || last == ".FLAC" ? "flac" : "float";
}

}  // namespace render
