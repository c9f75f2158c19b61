// The null test of two audio files, block by block, and the pairing of two folders' files.
#include "AudioCompare.h"

#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace render {

namespace {

// An open file for reading; closed when it goes.
class SoundFile {
  public:
    explicit SoundFile(const std::string& path) {
        // A folder would open as nothing useful; say what it is instead.
        struct stat st {};
        // If stat itself fails, the code goes on to sf_open, which then supplies the error text.
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
            return;
        }
        file = sf_open(path.c_str(), SFM_READ, &info);
        // No handle exists after a failed open; with a null argument libsndfile reports the error
        // of that last open.
        if (file == nullptr) error = sf_strerror(nullptr);
    }
    ~SoundFile() {
        if (file != nullptr) sf_close(file);
    }
    // A copy would close the same handle a second time.
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    AudioShape shape() const { return {info.samplerate, info.channels, int64_t(info.frames)}; }

    // Null means that the file did not open, and error then says why. measure() needs it to be set
    // on both sides.
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::string error;
};

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 names stay intact.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

double dbOf(double magnitude) {
    // NaN and infinity both become plus infinity, so a difference that cannot be measured counts
    // as the largest there is. For finite values, 0.001 gives -60 and 0 gives minus infinity.
    if (std::isnan(magnitude) || magnitude == INFINITY) return INFINITY;
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -INFINITY;
}

// An empty result means equal shapes. Otherwise the differences are joined, reference first:
// "sample rate 44100 vs 48000; channels 2 vs 1".
std::string shapeMismatch(const AudioShape& r, const AudioShape& o) {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (r.rate != o.rate)
        add("sample rate " + std::to_string(r.rate) + " vs " + std::to_string(o.rate));
    if (r.channels != o.channels)
        add("channels " + std::to_string(r.channels) + " vs " + std::to_string(o.channels));
    if (r.frames != o.frames)
        add("length " + std::to_string(r.frames) + " vs " + std::to_string(o.frames) + " frames");
    return text;
}

// Measures the difference of two open files of the same shape into pair; false with the
// finding when one of them stops short of its length.
bool measure(SoundFile& r, SoundFile& o, AudioComparison& pair) {
    constexpr sf_count_t kBlock = 4096;
    const std::size_t width = std::size_t(r.info.channels);
    // The samples are interleaved, so a block of 4096 stereo frames takes 8192 values.
    std::vector<double> a(std::size_t(kBlock) * width), b(std::size_t(kBlock) * width);
    double peak = 0.0, sum = 0.0;
    bool identical = true;
    for (int64_t at = 0; at < r.info.frames;) {
        // The last block is cut to what remains: 10000 frames are read as 4096, 4096 and 1808.
        // With this limit, a short count means that the file ends early or cannot be read.
        const sf_count_t want = std::min<sf_count_t>(kBlock, sf_count_t(r.info.frames - at));
        const sf_count_t gotR = sf_readf_double(r.file, a.data(), want);
        const sf_count_t gotO = sf_readf_double(o.file, b.data(), want);
        if (gotR != want || gotO != want) {
            const char* side = gotR != want ? "reference" : "output";
            // The frame named is the start of the block plus what that side delivered. When both
            // sides fall short, the reference is the one reported.
            pair.finding = std::string(side) + ": cannot read beyond frame " +
                           std::to_string(at + (gotR != want ? gotR : gotO)) + " of " +
                           std::to_string(r.info.frames) + ": " +
                           sf_strerror(gotR != want ? r.file : o.file);
            return false;
        }
        for (std::size_t k = 0; k < std::size_t(want) * width; ++k) {
            const double x = a[k], y = b[k];
            // Equality comes first because two equal infinities would give NaN when subtracted.
            // NaN never equals itself, so NaN on both sides needs its own test to count as the
            // same.
            if (x == y || (std::isnan(x) && std::isnan(y))) continue;
            identical = false;
            // Samples of files are floats or narrower: their difference is exact in double, and
            // infinite or NaN only where a sample is.
            const double d = std::fabs(x - y);
            if (!std::isfinite(d)) {
                // Later calls of std::max keep the infinity. The sample stays out of sum, and the
                // RMS below is made infinite from peak instead.
                peak = INFINITY;
                continue;
            }
            peak = std::max(peak, d);
            sum += d * d;
        }
        at += want;
    }
    pair.identical = identical;
    pair.peakDb = dbOf(peak);
    // Every sample counts, not just the differing ones: one difference of 0.5 among 4 samples
    // gives sqrt(0.25 / 4) = 0.25, about -12 dB RMS against a peak of about -6. Files without
    // frames have no samples, and the division is skipped.
    const double samples = double(r.info.frames) * double(width);
    pair.rmsDb = peak == INFINITY ? INFINITY
                 : samples > 0    ? dbOf(std::sqrt(sum / samples))
                                  : -INFINITY;
    pair.measured = true;
    return true;
}

// Adds the audio files below root/under to out as paths relative to root: with under "drums",
// kick.wav becomes drums/kick.wav. It calls itself for each folder, and neither clears nor sorts
// out; listAudioFiles does both.
bool listInto(const std::string& root, const std::string& under, std::vector<std::string>& out,
              std::string& error) {
    const std::string folder = under.empty() ? root : root + "/" + under;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    // The names are gathered and the folder closed before going down, so a deep tree does not hold
    // one open handle per level.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string relative = under.empty() ? name : under + "/" + name;
        const std::string full = root + "/" + relative;
        struct stat own {
        }, target{};
        if (lstat(full.c_str(), &own) != 0) continue;  // gone since the listing
        // lstat does not follow links, so a link to a folder is not entered and cannot lead into a
        // loop. The stat below does follow them, so a link to a regular audio file is listed.
        if (S_ISDIR(own.st_mode)) {
            if (!listInto(root, relative, out, error)) return false;
        } else if (stat(full.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
                   isAudioName(name)) {
            out.push_back(relative);
        }
    }
    return true;
}

}  // namespace

std::string dbText(double db) {
    if (db == -INFINITY) return "-inf";
    // Negated so that NaN is shown as +inf too, in line with dbOf.
    if (!(db < INFINITY)) return "+inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    std::string out = text;
    // A trailing .0 is dropped: -96.04 prints as -96.0 and becomes -96. A small negative such as
    // -0.04 ends as -0, which the return turns into 0.
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
    return out == "-0" ? "0" : out;
}

// Each step runs only if the one before it found nothing: both files open, shapes equal, samples
// measured. The first obstacle becomes the finding, and pass is assigned only after a full
// measurement. The time covers opening and reading both files.
AudioComparison compareAudioFiles(const std::string& reference, const std::string& output,
                                  double toleranceDb) {
    const auto began = std::chrono::steady_clock::now();
    AudioComparison pair;
    pair.path = output;
    SoundFile r(reference), o(output);
    pair.referenceRead = r.file != nullptr;
    pair.outputRead = o.file != nullptr;
    if (pair.referenceRead) pair.reference = r.shape();
    if (pair.outputRead) pair.output = o.shape();
    if (!pair.referenceRead) {
        pair.finding = "reference: cannot read: " + r.error;
    } else if (!pair.outputRead) {
        pair.finding = "output: cannot read: " + o.error;
    } else if (!(pair.finding = shapeMismatch(pair.reference, pair.output)).empty()) {
        // the shapes say it all
    } else if (measure(r, o, pair)) {
        // Equal files have a peak of minus infinity and pass at any numeric tolerance; an infinite
        // peak fails every finite one.
        pair.pass = pair.peakDb <= toleranceDb;
        pair.finding = "difference peak " + dbText(pair.peakDb) + " dBFS";
        if (!pair.pass) pair.finding += " > " + dbText(toleranceDb) + " dBFS tolerance";
        pair.finding += ", RMS " + dbText(pair.rmsDb) + " dBFS";
    }
    pair.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return pair;
}

bool isAudioName(const std::string& name) {
    static const char* const kExtensions[] = {".wav", ".wave", ".rf64", ".w64", ".flac",
                                              ".aif", ".aiff", ".aifc", ".caf", ".ogg",
                                              ".oga", ".opus", ".au",   ".snd", ".mp3"};
    const std::string low = lower(name);
    for (const char* extension : kExtensions) {
        const std::size_t n = std::strlen(extension);
        // The name must be longer than the extension, so Take.WAV counts as audio but a file named
        // just .wav does not.
        if (low.size() > n && low.compare(low.size() - n, n, extension) == 0) return true;
    }
    return false;
}

bool listAudioFiles(const std::string& folder, std::vector<std::string>& relative,
                    std::string& error) {
    relative.clear();
    if (!listInto(folder, "", relative, error)) return false;
    // compareAudioFolders depends on this order, and readdir promises none.
    std::sort(relative.begin(), relative.end());
    return true;
}

bool compareAudioFolders(const std::string& reference, const std::string& output,
                         double toleranceDb, std::vector<AudioComparison>& pairs,
                         std::string& error) {
    std::vector<std::string> references, outputs;
    if (!listAudioFiles(reference, references, error) || !listAudioFiles(output, outputs, error))
        return false;
    // Cleared only once both listings have succeeded, so a failure leaves the caller's pairs as
    // they were.
    pairs.clear();
    std::size_t i = 0, j = 0;
    // A merge of two sorted lists, taking the smaller name at each step. References a, b against
    // outputs b, c give a missing, b compared and c extra. Missing and extra files are entries of
    // their own, so they show up in the results beside the compared pairs.
    while (i < references.size() || j < outputs.size()) {
        AudioComparison pair;
        if (j == outputs.size() || (i < references.size() && references[i] < outputs[j])) {
            pair.path = references[i++];
            pair.finding = "missing";
        } else if (i == references.size() || outputs[j] < references[i]) {
            pair.path = outputs[j++];
            pair.finding = "extra";
        } else {
            pair = compareAudioFiles(reference + "/" + references[i], output + "/" + outputs[j],
                                     toleranceDb);
            // compareAudioFiles put the full output path here; the relative one matches the
            // missing and extra entries.
            pair.path = references[i];
            ++i;
            ++j;
        }
        pairs.push_back(pair);
    }
    return true;
}

TestOutcome outcomeOf(const AudioComparison& pair) {
    return {pair.path, pair.pass ? TestOutcome::Status::Pass : TestOutcome::Status::Fail,
            pair.finding, pair.seconds};
}

std::string comparisonJson(const std::string& reference, const std::string& output,
                           double toleranceDb, const std::vector<AudioComparison>& pairs) {
    using json = nlohmann::ordered_json;
    // JSON has no infinity, so a level that is not finite is written as null; the finding still
    // has it as text.
    auto level = [](double db) { return std::isfinite(db) ? json(db) : json(); };
    auto shape = [](bool read, const AudioShape& s) {
        return read ? json{{"rate", s.rate}, {"channels", s.channels}, {"frames", s.frames}}
                    : json();
    };
    std::size_t passed = 0;
    json list = json::array();
    for (const AudioComparison& p : pairs) {
        passed += p.pass ? 1 : 0;
        json item = {{"path", p.path},
                     {"status", p.pass ? "pass" : "fail"},
                     {"finding", p.finding},
                     {"identical", p.identical}};
        // Null here also marks a pair that was not measured, so that its unset levels are not
        // taken for results.
        item["peak_db"] = p.measured ? level(p.peakDb) : json();
        item["rms_db"] = p.measured ? level(p.rmsDb) : json();
        item["reference"] = shape(p.referenceRead, p.reference);
        item["output"] = shape(p.outputRead, p.output);
        list.push_back(item);
    }
    json all = {{"reference", reference},
                {"output", output},
                {"tolerance_db", level(toleranceDb)},
                {"passed", passed},
                {"failed", pairs.size() - passed},
                {"pairs", list}};
    // File names need not be valid UTF-8. The replace handler puts a substitute character for bad
    // bytes, where the default one would throw and lose the whole report.
    return all.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace render
