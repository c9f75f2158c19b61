// Reading and checking the fields of a manifest line.
#include "ManifestFields.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "AudioWriter.h"
#include "Duration.h"
#include "FieldValues.h"
#include "PluginName.h"

namespace render::manifest {

using json = nlohmann::json;

namespace {

// Checks the fields of a manifest line and stores them in a BatchJob, for both the JSON Lines and
// the CSV reader. A reader starts with fresh, calls apply for each field and ends with finish,
// which settles what depends on several fields at once. CSV cells pass through fromText first, so
// that apply sees the same kinds of value from both formats. Problems come back as text, and the
// reader adds the field's name. This table lists the accepted names for knownField and fieldList;
// a new name also needs a branch in apply.
const char* const kFields[] = {
    "input",   "output", "plugin", "rate",        "block",     "format",     "tail",
    "program", "params", "preset", "input_audio", "end",       "max_length", "allow_nonfinite",
    "timeout", "rack",   "stems",  "seed",        "automation"};

using fields::resolve;
using fields::wholeNumber;

}  // namespace

// Parses with a callback that watches the keys go by, since a repeated key can no longer be seen
// in the finished object. Broken JSON gives a discarded value instead of an exception.
json parseObject(const std::string& text, std::string& twice) {
    std::vector<std::set<std::string>> keys;  // of each object being read
    std::vector<std::string> names;           // the key each open object stands under
    std::string lastKey;
    json::parser_callback_t seen = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                keys.emplace_back();
                // The outermost object has no key, so the first entry is an empty name; the path
                // built below therefore starts at index 1.
                names.push_back(lastKey);
                break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                if (!names.empty()) names.pop_back();
                break;
            case json::parse_event_t::key:
                lastKey = parsed.get<std::string>();
                // insert reports false for a key this object already has, and only the first such
                // key is reported. In {"params":{"A":1,"A":2}} names holds "" and "params", which
                // gives "params.A".
                if (!keys.empty() && !keys.back().insert(lastKey).second && twice.empty()) {
                    for (std::size_t i = 1; i < names.size(); ++i) twice += names[i] + ".";
                    twice += lastKey;
                }
                break;
            default:
                break;
        }
        // Returning true keeps the parsed element; false would drop it from the result.
        return true;
    };
    return json::parse(text, seen, false);
}

bool knownField(const std::string& name) {
    for (const char* f : kFields)
        if (name == f) return true;
    return false;
}

std::string fieldList() {
    std::string out;
    for (const char* f : kFields) out += std::string(out.empty() ? "" : ", ") + f;
    return out;
}

json fromText(const std::string& field, const std::string& text, std::string& problem) {
    if (field == "allow_nonfinite") {
        if (text == "true" || text == "1" || text == "yes") return json(true);
        if (text == "false" || text == "0" || text == "no") return json(false);
        problem = "must be true or false, not " + text;
        return json();
    }
    if (field == "seed") {
        // 64 bits: more than a double holds exactly.
        char* end = nullptr;
        // strtoull reports overflow through errno and does not clear it on success, so an old
        // value has to be reset first.
        errno = 0;
        const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        // The minus sign needs its own test because strtoull accepts "-1" and wraps it to a huge
        // number. Leftover characters, as in "12x", leave end short of the closing zero.
        if (text.empty() || *end != 0 || errno != 0 || text[0] == '-') {
            problem = "must be a whole number from 0 to 18446744073709551615, not " + text;
            return json();
        }
        return json(n);
    }
    if (field == "rate" || field == "block" || field == "tail" || field == "program" ||
        field == "timeout") {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != 0 || std::isnan(d)) {
            problem = "not a number: " + text;
            return json();
        }
        // The text 48000 becomes an integer, as it would be in JSON, and so does 4.8e4. The limit
        // of 1e15 keeps the cast within long long and within what a double holds exactly.
        if (field != "tail" && field != "timeout" && std::floor(d) == d && std::fabs(d) < 1e15)
            return json((long long)d);  // integral and small: exact
        return json(d);
    }
    if (field == "params") {
        // A cell that starts with a brace is read as JSON, with the same check for repeated keys
        // as a JSON line.
        if (!text.empty() && text[0] == '{') {
            std::string twice;
            json parsed = parseObject(text, twice);
            if (!twice.empty())
                problem = twice + " is given twice";
            else if (parsed.is_discarded())
                problem = "not a JSON object";
            return parsed;
        }
        // NAME=VALUE;NAME=VALUE, as --param takes them.
        json object = json::object();
        std::size_t at = 0;
        // The last item ends at text.size(), which moves at one past it and stops the loop. For
        // "A=1;B=2", 7 characters long, the items start at 0 and 4, and at ends as 8. Empty items,
        // as after a trailing semicolon, are skipped.
        while (at <= text.size()) {
            std::size_t end = text.find(';', at);
            if (end == std::string::npos) end = text.size();
            const std::string item = text.substr(at, end - at);
            at = end + 1;
            if (item.empty()) continue;
            ParamAssignment p;
            std::string detail;
            const ParamProblem bad = parseParam(item, p, false, &detail);  // ranges: see finish()
            if (bad == ParamProblem::NotNameValue) {
                problem = "expected NAME=VALUE;NAME=VALUE, not " + item;
                return json();
            }
            if (bad == ParamProblem::BadValue || bad == ParamProblem::BadDistribution) {
                problem = item.substr(0, item.rfind('=')) + ": " +
                          (bad == ParamProblem::BadDistribution ? detail : describe(bad));
                return json();
            }
            // A distribution is turned into its JSON form, so that readParams gets one kind of
            // input from both formats. This parse throws on bad JSON, so distributionText must
            // return valid JSON.
            if (p.dist.kind != Distribution::Kind::None)
                object[p.name] = json::parse(distributionText(p.dist));
            else
                object[p.name] = p.value;
        }
        return object;
    }
    // The remaining fields, such as paths, end and max_length, stay text and are checked in apply.
    return json(text);
}

// Each branch checks the value's type before taking it out, because get throws on the wrong type.
// The single-value fields are set only after their checks pass, so a refused one leaves the job's
// earlier value in place.
std::string apply(BatchJob& job, const std::string& field, const json& v,
                  const std::string& folder) {
    JobSettings& s = job.settings;
    long long n = 0;
    if (field == "input" || field == "output" || field == "plugin" || field == "preset" ||
        field == "input_audio" || field == "format" || field == "rack" || field == "stems" ||
        field == "automation") {
        if (!v.is_string() || v.get<std::string>().empty()) return "must be a non-empty text";
        const std::string text = v.get<std::string>();
        // JSON text may hold a zero byte, but system calls take a path only up to the first one
        // and would open a different file.
        if (text.find('\0') != std::string::npos) return "holds a zero byte";
        if (text == "-" && (field == "input" || field == "output"))
            return "a batch reads and writes files, not the standard streams";
        if (field == "input") {
            job.input = text;
            job.inputPath = resolve(folder, text);
        } else if (field == "output") {
            job.output = text;
            job.outputPath = resolve(folder, text);
        } else if (field == "plugin") {
            // A plug-in named by a URI is not a path, so it must not be joined to the folder.
            s.plugin = hasUriScheme(text) ? text : resolve(folder, text);
        } else if (field == "preset") {
            // An LV2 preset may be a URI or a label: see finish().
            job.presetText = text;
            s.preset = hasUriScheme(text) ? text : resolve(folder, text);
        } else if (field == "input_audio") {
            s.inputAudio = resolve(folder, text);
        } else if (field == "automation") {
            job.automationText = text;
            s.automation = resolve(folder, text);
        } else if (field == "rack") {
            job.rack = resolve(folder, text);
        } else if (field == "stems") {
            job.stems = resolve(folder, text);
        } else {
            if (!knownFormat(text)) return "must be one of " + formatList();
            s.format = text;
        }
        return "";
    }
    if (field == "rate") {
        if (!wholeNumber(v, 8000, 384000, n)) return "must be a whole number from 8000 to 384000";
        s.rate = uint32_t(n);
        return "";
    }
    if (field == "block") {
        if (!wholeNumber(v, 1, 65536, n)) return "must be a whole number from 1 to 65536";
        s.block = int32_t(n);
        return "";
    }
    if (field == "program") {
        // The upper limit, 1073741824, keeps the number within an int for the cast below.
        if (!wholeNumber(v, 0, 1 << 30, n)) return "must be a whole number from 0";
        s.program = int(n);
        return "";
    }
    if (field == "tail") {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 3600.0))
            return "must be a number of seconds from 0 to 3600";
        s.tail = v.get<double>();
        return "";
    }
    if (field == "end") {
        if (!v.is_string() ||
            (v.get<std::string>() != "eot" && v.get<std::string>() != "last-event"))
            return "must be eot or last-event";
        s.end = v.get<std::string>() == "eot" ? SongEnd::EndOfTrack : SongEnd::LastEvent;
        return "";
    }
    if (field == "max_length") {
        // Seconds, or a duration as --max-length takes it.
        double seconds = 0.0;
        // A negative or infinite number falls through to the next test, which refuses it because
        // it is not a string; parseDuration sees text alone.
        if (v.is_number() && v.get<double>() >= 0.0 && std::isfinite(v.get<double>()))
            seconds = v.get<double>();
        else if (!v.is_string() || !parseDuration(v.get<std::string>(), seconds))
            return "must be a duration (90, 90s, 1.5m, 24h, 1:30:00)";
        s.maxLength = seconds;
        return "";
    }
    if (field == "allow_nonfinite") {
        if (!v.is_boolean()) return "must be true or false";
        s.allowNonFinite = v.get<bool>();
        return "";
    }
    if (field == "timeout") {
        if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 1e6))
            return "must be a number of seconds from 0 to 1000000 (0: wait forever)";
        s.timeout = v.get<double>();
        return "";
    }
    if (field == "seed") {
        // The parser stores a whole number without a sign as unsigned, and fromText yields the
        // same kind, so the full 64 bits arrive intact. Other kinds are limited to 2^53, or
        // 9007199254740992, up to which a double holds every whole number exactly.
        if (v.is_number_unsigned())
            s.seed = v.get<uint64_t>();
        else if (!wholeNumber(v, 0, (1LL << 53), n))
            return "must be a whole number from 0 to 18446744073709551615";
        else
            s.seed = uint64_t(n);
        // This stops finish from replacing the seed with a derived one, even when the seed given
        // is 0.
        s.seedGiven = true;
        return "";
    }
    // The range depends on the plug-in, which a later field may name: see finish().
    if (field == "params") return fields::readParams(v, "", s.params, true);
    // Unknown names from JSON lines end here; the CSV reader has already refused them in its
    // header.
    return "unknown field; the fields are " + fieldList();
}
bool endsWith(const std::string& text, const std::string& tail) {
    // The length is compared first, as the unsigned subtraction would wrap for a text shorter than
    // the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs after the line's fields are applied, since these checks need the final plug-in, preset and
// rack whatever order the fields came in.
void finish(BatchJob& job) {
    JobSettings& s = job.settings;
    // The format is filled in before the early return, so a job with a problem has one too.
    if (s.format.empty()) s.format = defaultFormat(job.output);
    if (!job.problem.empty()) return;
    if (takesUnitValues(s.plugin)) {
        // The settings began as a copy of the defaults, so parameters from the command line are
        // checked here against this job's plug-in as well. A drawn parameter must have its whole
        // distribution within 0 to 1, a fixed one just its value; 1.2 is refused.
        for (const ParamAssignment& p : s.params) {
            const bool drawn = p.dist.kind != Distribution::Kind::None;
            if (drawn ? !fitsRange(p.dist, 0.0, 1.0) : !(p.value >= 0.0 && p.value <= 1.0)) {
                job.problem = "params: " + p.name + ": " +
                              describe(drawn ? ParamProblem::DistNotUnit : ParamProblem::NotUnit);
                return;
            }
        }
    } else if (!job.presetText.empty() && !hasUriScheme(job.presetText)) {
        // An LV2 preset named by its label, not a file beside the manifest.
        struct stat st {};
        // A file at the resolved path wins. If stat finds none, the text as written replaces the
        // path, so the label "Warm Pad" loses the folder put before it.
        if (stat(s.preset.c_str(), &st) != 0) s.preset = job.presetText;
    }
    // The seed is derived from the run's seed and the line's content, without the line number, so
    // moving a line within the manifest does not alter what goes into it.
    if (!s.seedGiven) s.seed = contentSeed(s.seed, job.content);  // s.seed: the run's --seed
    // An empty automationText means the automation came from the defaults, so the message names
    // the command-line option; the next branch names the manifest field.
    if (!job.rack.empty() && !s.automation.empty() && job.automationText.empty())
        job.problem = "--automation: give it per part in the rack file (with a rack)";
    else if (!job.rack.empty() && !s.automation.empty())
        job.problem = "automation: give it per part in the rack file";
    else if (job.input.empty())
        job.problem = "input: missing";
    else if (job.output.empty())
        job.problem = "output: missing";
}

BatchJob fresh(int line, const JobSettings& defaults) {
    BatchJob job;
    job.line = line;
    // Each job gets its own copy of the defaults, so what one line sets does not carry over to the
    // next.
    job.settings = defaults;
    return job;
}
}  // namespace render::manifest
