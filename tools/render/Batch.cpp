// The batch: check every line, skip what an earlier run finished, render the rest on workers,
// and account for every job in the report.
#include "Batch.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "BatchRunner.h"
#include "FileOutput.h"
#include "MidiFile.h"
#include "Report.h"
#include "Sha256.h"

namespace render {

namespace {

using Clock = std::chrono::steady_clock;

// Exit code when the run is refused before rendering starts: bad options, an unusable manifest, a
// report path that is the manifest, or problems found under --check.
constexpr int kUsageError = 2;
// Exit code when the batch got as far as its report: the report could not be opened or closed, or
// at least one job failed.
constexpr int kFailure = 1;

// Written by the signal handler. The number becomes the exit code and the flag tells the workers
// and the main loop to stop.
std::atomic<int> caughtSignal{0};
std::atomic<bool> stopping{false};

// Runs in signal context, so it only stores to two atomics; it takes no lock and cannot wake the
// condition variable. The number is stored before the flag, so code that sees stopping set also
// finds a signal number. A second signal replaces the first number.
extern "C" void onStopSignal(int number) {
    caughtSignal.store(number);
    stopping.store(true);
}

// The affinity mask comes first because it counts the processors this process may run on, which
// taskset or a cpuset can make fewer than the machine has. hardware_concurrency may return 0 when
// it does not know, hence the final 1.
int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

// Works on the text alone: "songs/a.mid" gives "songs", "a.mid" gives ".", and "/a.mid" gives "/"
// rather than an empty string.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Full scale 1.0 is 0 dB and 0.5 is about -6.02 dB. Silence has no logarithm, so it is given as
// minus infinity.
double toDb(float peak) {
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

std::string clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "?";
    const long long s = (long long)(seconds + 0.5);  // finite, non-negative: defined
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Checks that need the files: the input must be a MIDI file, the preset and the input audio
// readable, the output a file in an existing folder. Returns the problem, or "". The digests
// of what was read go into the job's fingerprint.
std::string checkFiles(const BatchJob& job, std::string& inputDigest, std::string& presetDigest,
                       std::string& audioDigest) {
    if (job.settings.plugin.empty())
        return "plugin: no Corvane.so beside the tool nor installed; give --plugin PATH or a "
               "plugin field";
    std::string bytes, error;
    if (!readWholeFile(job.inputPath, bytes, error)) return "input: " + error;
    // The parse result is used only for its verdict, so that a broken file is reported before any
    // rendering starts. The digest below is taken from the same bytes that were parsed.
    const MidiParse parsed =
        parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!parsed.ok) return "input: " + parsed.error;
    inputDigest = sha256Hex(bytes);
    const JobSettings& s = job.settings;
    if (!s.preset.empty()) {
        if (!readWholeFile(s.preset, bytes, error, std::size_t(64) << 20))
            return "preset: " + error;
        presetDigest = sha256Hex(bytes);
    }
    if (!s.inputAudio.empty() && !sha256File(s.inputAudio, audioDigest, error))
        return "input_audio: " + error;
    struct stat info;
    const std::string folder = folderOf(job.outputPath);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "output: the folder " + folder + " does not exist";
    // A missing output passes, since stat then fails, and so does an existing regular file.
    // Anything else under that name is refused.
    if (stat(job.outputPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? "output: is a folder, not a file"
                                     : "output: is not a regular file (a device or a pipe)";
    // Writing the output would destroy a file the job still has to read, so the MIDI file, preset,
    // input audio and plug-in are each compared with it.
    if (sameFile(job.inputPath, job.outputPath) || sameFile(s.preset, job.outputPath) ||
        sameFile(s.inputAudio, job.outputPath) || sameFile(s.plugin, job.outputPath))
        return "output: is an input of the job";
    return "";
}

// Everything the output is made from; a resumed run skips a job only when this is unchanged.
// Files count by their contents and the manifest's own paths as written, so a manifest moved
// with its files, or run from another folder, still resumes.
std::string fingerprint(const BatchJob& job, const std::string& pluginDigest,
                        const std::string& inputDigest, const std::string& presetDigest,
                        const std::string& audioDigest) {
    const JobSettings& s = job.settings;
    nlohmann::json params = nlohmann::json::array();
    // Each parameter becomes a [name, value] pair in an array, which keeps the order given. The
    // same parameters in another order therefore make a different fingerprint, and the job is
    // rendered again.
    for (const auto& p : s.params) params.push_back({p.first, p.second});
    // The JSON object sorts its keys, so the order of the entries here does not affect the digest.
    // Adding, removing or renaming a key does: reports written before such a change no longer
    // match and their jobs are rendered again. A new setting that alters the output must be added
    // here, or a resumed run would skip jobs whose setting changed.
    const nlohmann::json all = {{"input", job.input},
                                {"input_sha256", inputDigest},
                                {"output", job.output},
                                {"plugin_sha256", pluginDigest},
                                {"rate", s.rate},
                                {"block", s.block},
                                {"format", s.format},
                                {"tail", s.tail},
                                {"program", s.program},
                                {"params", params},
                                {"preset_sha256", presetDigest},
                                {"input_audio_sha256", audioDigest}};
    // Paths and names can hold bytes that are not valid UTF-8, on which a strict dump throws. The
    // replace handler substitutes them, so such a job still gets a fingerprint.
    return sha256Hex(all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// What a person watching sees: one line redrawn on a terminal, a line now and then in a log.
class BatchProgress {
  public:
    BatchProgress(bool quiet, std::size_t total)
        : shown(!quiet), terminal(isatty(STDERR_FILENO) == 1), total(total) {}

    // The counts cover only the jobs queued for rendering, while audio also includes the part
    // already rendered of jobs in flight. Calls that come too soon after the last printed line
    // return without output unless force is set.
    void update(std::size_t finished, std::size_t failed, double audio, bool force = false) {
        if (!shown || total == 0) return;
        const auto now = Clock::now();
        if (!force && now - last < (terminal ? std::chrono::milliseconds(200)
                                             : std::chrono::milliseconds(10000)))
            return;
        last = now;
        const double elapsed = std::chrono::duration<double>(now - begin).count();
        // Average time per finished job times the jobs left: 3 of 12 finished after 30 s gives 10
        // s each and 90 s left, shown as "1:30". With none finished there is no average, and NaN
        // becomes "?".
        const double left =
            finished > 0 ? elapsed / double(finished) * double(total - finished) : NAN;
        // On a terminal the carriage return redraws over the previous line, and the two trailing
        // spaces cover what a slightly longer one left behind. In a log the text ends with a
        // newline instead.
        std::fprintf(stderr,
                     "%sbatch: %zu of %zu jobs, %zu failed, %.1f s of audio, %.0fx real time, "
                     "%s left%s",
                     terminal ? "\r" : "", finished, total, failed, audio,
                     elapsed > 0 ? audio / elapsed : 0.0, clock(left).c_str(),
                     terminal ? "  " : "\n");
        dirty = terminal;
    }
    // Clears the redrawn line before another message.
    void clear() {
        // Overwrites the line with 100 blanks and returns to its start. The dirty flag is set only
        // on a terminal, so a log never receives the blanks.
        if (dirty) std::fprintf(stderr, "\r%100s\r", "");
        dirty = false;
    }

  private:
    const bool shown, terminal;
    const std::size_t total;
    bool dirty = false;
    Clock::time_point begin = Clock::now(), last{};
};

// What a worker hands back to the main thread. job is an index into the shard's jobs, not a
// manifest line number, and seconds is the wall time of the whole run call.
struct Finished {
    std::size_t job;
    JobOutcome outcome;
    double seconds;
};

}  // namespace

// Runs in a fixed order: parse the manifest, pick the shard, check files and plug-ins, read the
// old report, open the new one, then render. Jobs that failed a check or can be skipped are
// recorded at once; the rest go into a queue that worker threads empty. Workers hand back results
// under the mutex, and this thread alone writes the report and the totals. The signal handlers are
// in place only while the report is open for writing.
int runBatch(const BatchOptions& o) {
    const auto began = Clock::now();
    std::string text, error;
    if (!readWholeFile(o.manifest, text, error)) {
        std::fprintf(stderr, "corvane-render: %s: %s\n", o.manifest.c_str(), error.c_str());
        return kUsageError;
    }
    Manifest manifest = parseManifest(text, o.manifest, folderOf(o.manifest), o.defaults);
    if (!manifest.error.empty()) {
        std::fprintf(stderr, "corvane-render: %s: %s\n", o.manifest.c_str(),
                     manifest.error.c_str());
        return kUsageError;
    }
    // Done on the whole manifest before the shard is picked, so a clash between jobs of two
    // different shards is seen as well.
    markOutputClashes(manifest.jobs);

    const std::string reportPath = o.report.empty() ? defaultReportPath(o) : o.report;
    if (sameFile(reportPath, o.manifest)) {
        std::fprintf(stderr, "corvane-render: %s: is the manifest; choose another report\n",
                     reportPath.c_str());
        return kUsageError;
    }

    // This shard's jobs, each checked against its files and its plug-in.
    std::vector<BatchJob> jobs;
    // The shard's jobs are moved out, so manifest.jobs must not be used after this loop.
    for (BatchJob& job : manifest.jobs)
        if (inShard(job.line, o.shardIndex, o.shardCount)) jobs.push_back(std::move(job));
    RunnerSettings runnerSettings;
    runnerSettings.executable = o.executable;
    runnerSettings.timeoutSeconds = o.timeoutSeconds;
    runnerSettings.verbose = o.verbose;
    runnerSettings.fresh = o.fresh;
    // The probe's workers go once the checks are done, before the batch's own start.
    auto probe = std::make_unique<PluginProbe>(runnerSettings);
    // Fingerprints, parallel to jobs. A job with a problem keeps an empty one, and that is what
    // its report line carries.
    std::vector<std::string> prints(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        BatchJob& job = jobs[i];
        if (!job.problem.empty()) continue;
        // Opening the report truncates it, so a job that reads or writes the same path has to be
        // refused before that point.
        if (sameFile(reportPath, job.outputPath) || sameFile(reportPath, job.inputPath)) {
            job.problem = "output: is the report file";
            continue;
        }
        std::string input, preset, audio;
        job.problem = checkFiles(job, input, preset, audio);
        // The plug-in is tried only once the file checks have passed. The fingerprint comes last
        // because it needs the digests those checks filled in.
        if (job.problem.empty()) job.problem = probe->trySettings(job);
        if (job.problem.empty())
            prints[i] = fingerprint(job, probe->plugin(job.settings.plugin).fileDigest, input,
                                    preset, audio);
    }
    probe.reset();
    std::size_t bad = 0;
    for (const BatchJob& job : jobs)
        if (!job.problem.empty()) {
            ++bad;
            std::fprintf(stderr, "corvane-render: %s:%d: %s\n", o.manifest.c_str(), job.line,
                         job.problem.c_str());
        }
    // Returns before the report is opened, so a check leaves the earlier report, and the ability
    // to resume from it, untouched. Without --check, bad jobs do not stop the batch; they are
    // recorded as failed and the others run.
    if (o.checkOnly) {
        std::fprintf(stderr, "corvane-render: %s: %zu jobs, %zu with problems\n",
                     o.manifest.c_str(), jobs.size(), bad);
        return bad == 0 ? 0 : kUsageError;
    }

    // Resume: a job is done when its last report line says so, for the same fingerprint, and
    // the output still has the bytes it had then.
    std::map<int, ReportRecord> earlier;
    // The old report must be read here, since the fopen below empties the same file. If it cannot
    // be read, or --force is given, the map stays empty and nothing is skipped.
    if (!o.force && access(reportPath.c_str(), F_OK) == 0) {
        std::string old;
        if (readWholeFile(reportPath, old, error)) earlier = readReport(old);
    }
    // From here on a signal stops the batch in order: the jobs in flight end, the rest are
    // reported, and the report is whole.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int k = 0; k < 3; ++k) {
        sigaction(signals[k], nullptr, &previous[k]);
        // A signal that was ignored on entry stays ignored: a batch started under nohup keeps
        // running when its terminal closes.
        if (previous[k].sa_handler != SIG_IGN) sigaction(signals[k], &action, nullptr);
    }
    FILE* report = std::fopen(reportPath.c_str(), "w");
    if (report == nullptr) {
        std::fprintf(stderr, "corvane-render: %s: cannot write the report: %s\n",
                     reportPath.c_str(), std::strerror(errno));
        for (int k = 0; k < 3; ++k) sigaction(signals[k], &previous[k], nullptr);
        return kFailure;
    }
    // Called only from this thread, so it needs no lock. The flush after each line keeps the jobs
    // recorded so far in the file if the process is killed, and the next run can resume from them.
    // Refused and skipped jobs come first in manifest order, rendered ones follow in the order
    // they finish.
    auto record = [&](const ReportRecord& r) {
        std::fprintf(report, "%s\n", reportLine(r).c_str());
        std::fflush(report);
    };

    std::size_t failed = 0, skipped = 0, done = 0;
    double audio = 0.0;
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const BatchJob& job = jobs[i];
        ReportRecord r;
        r.line = job.line;
        r.output = job.output;
        r.job = prints[i];
        if (!job.problem.empty()) {
            r.status = "failed";
            r.reason = job.problem;
            ++failed;
            record(r);
            continue;
        }
        const auto before = earlier.find(job.line);
        std::string digest;
        // The tests run from cheap to costly, so the output is hashed only when everything else
        // matches. "skipped" counts like "done": a job rendered in the first run and skipped in
        // the second is still skipped in the third.
        if (before != earlier.end() &&
            (before->second.status == "done" || before->second.status == "skipped") &&
            before->second.job == prints[i] && before->second.output == job.output &&
            !before->second.sha256.empty() && sha256File(job.outputPath, digest, error) &&
            digest == before->second.sha256) {
            // Copying the whole earlier record keeps its digest and measurements, which the next
            // run needs in order to skip the job again. Only the status and reason change.
            r = before->second;
            r.status = "skipped";
            r.reason = "done in an earlier run; the output is unchanged";
            ++skipped;
            record(r);
            continue;
        }
        queue.push_back(i);
    }

    const std::size_t toRun = queue.size();
    // No more workers than jobs: with 8 processors and 3 queued jobs this gives 3. The inner
    // maximum keeps the count at 1 or more for an empty queue, in which case no thread is started
    // anyway.
    const int workers = int(std::min<std::size_t>(std::size_t(o.jobs > 0 ? o.jobs : processors()),
                                                  std::max<std::size_t>(toRun, 1)));

    // Held by workers while they take an index from the queue and while they add a result, but not
    // while they render.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Finished> finishedJobs;
    std::atomic<int64_t> rendering{0};  // audio microseconds of the jobs in flight
    std::size_t verifyCounter = 0;
    std::vector<std::thread> threads;
    int active = toRun > 0 ? workers : 0;  // threads still taking jobs
    for (int w = 0; w < active; ++w)
        threads.emplace_back([&]() {
            // One runner per thread, kept for all the jobs the thread takes.
            JobRunner runner(runnerSettings);
            for (;;) {
                std::size_t index = 0;
                bool verify = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // A stop request is looked at only between jobs here; the job in flight gets
                    // the flag through run. The notification lets the main loop notice that a
                    // worker has left.
                    if (queue.empty() || stopping.load()) {
                        --active;
                        changed.notify_one();
                        break;
                    }
                    index = queue.front();
                    queue.pop_front();
                    // Counts jobs as they are taken, across all workers: with --verify-reset 5 the
                    // 5th, 10th and 15th taken are verified, whichever lines they come from.
                    // Testing for a value above 0 first avoids a division by zero when the option
                    // is off.
                    ++verifyCounter;
                    verify = o.verifyReset > 0 && verifyCounter % std::size_t(o.verifyReset) == 0;
                }
                const auto start = Clock::now();
                int64_t shown = 0;
                // The callback adds newly rendered seconds to the shared total and remembers this
                // job's share in shown. That exact share is subtracted once the run returns,
                // because the main thread then counts the job by its full length and would
                // otherwise count it twice.
                JobOutcome outcome = runner.run(jobs[index], verify, stopping, [&](double seconds) {
                    const int64_t micros = int64_t(seconds * 1e6);  // small, finite
                    shown += micros;
                    rendering.fetch_add(micros);
                });
                rendering.fetch_sub(shown);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                std::lock_guard<std::mutex> lock(mutex);
                finishedJobs.push_back({index, std::move(outcome), seconds});
                changed.notify_one();
            }
        });

    BatchProgress progress(o.quiet, toRun);
    std::size_t handled = 0, ranFailed = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (handled < toRun) {
        // Waits at most 100 ms and checks no predicate, because progress has to be redrawn even
        // when no job ends. A missed or spurious wakeup does no harm: the loop looks at the shared
        // state again each time round.
        changed.wait_for(lock, std::chrono::milliseconds(100));
        std::vector<Finished> now;
        // Takes all waiting results in one swap, so the report and stderr are written without the
        // lock and workers are not held up by that output.
        now.swap(finishedJobs);
        lock.unlock();
        for (Finished& f : now) {
            const BatchJob& job = jobs[f.job];
            ReportRecord r;
            r.line = job.line;
            r.output = job.output;
            r.job = prints[f.job];
            r.seconds = f.seconds;
            r.pluginId = f.outcome.pluginId;
            r.pluginVersion = f.outcome.pluginVersion;
            if (f.outcome.ok) {
                r.status = "done";
                // Frames over rate gives seconds of audio: 480000 frames at 48000 Hz is 10 s, and
                // if the job took 2 s its speed is 5.
                r.length = double(f.outcome.render.frames) / double(f.outcome.rate);
                r.speed = f.seconds > 0 ? r.length / f.seconds : 0.0;
                r.peak = toDb(f.outcome.render.peak);
                r.sha256 = f.outcome.sha256;
                audio += r.length;
                ++done;
            } else {
                r.status = "failed";
                r.reason = f.outcome.reason;
                ++failed;
                ++ranFailed;
                progress.clear();
                std::fprintf(stderr, "corvane-render: %s:%d: %s\n", o.manifest.c_str(), job.line,
                             r.reason.c_str());
            }
            record(r);
            ++handled;
        }
        // The last update is forced so that the final count is shown however recently the line was
        // drawn. The in-flight total is in microseconds, hence the factor.
        progress.update(handled, ranFailed, audio + double(rendering.load()) * 1e-6,
                        handled == toRun);
        lock.lock();
        // All three conditions are needed: with a worker still active or a result still waiting,
        // another outcome would have to be recorded. Say 10 jobs were queued, 6 are handled and 4
        // were never taken: those 4 are recorded here, handled becomes 10 and the loop ends.
        if (stopping.load() && active == 0 && finishedJobs.empty()) {
            // Everything taken has come back; the jobs never started go into the report too.
            for (std::size_t index : queue) {
                ReportRecord r;
                r.line = jobs[index].line;
                r.output = jobs[index].output;
                r.job = prints[index];
                r.status = "failed";
                r.reason = "not run: the batch was interrupted";
                record(r);
                ++failed;
            }
            handled += queue.size();
            queue.clear();
        }
    }
    // The lock must be released before joining, because a worker that finds the queue empty needs
    // the mutex in order to leave.
    lock.unlock();
    for (std::thread& t : threads) t.join();
    // Restored only after the workers are gone; from here a signal has the effect it had before
    // the batch.
    for (int k = 0; k < 3; ++k) sigaction(signals[k], &previous[k], nullptr);
    progress.clear();
    const bool reportWritten = std::fclose(report) == 0;

    // Measured from the start of runBatch, so it includes the checks and the hashing of earlier
    // outputs. audio holds only what this run rendered; skipped jobs add nothing to it.
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    if (!o.quiet)
        std::fprintf(stderr,
                     "corvane-render batch: %zu done, %zu failed, %zu skipped of %zu jobs; %.1f s "
                     "of audio in %.1f s (%.0fx real time); report: %s\n",
                     done, failed, skipped, jobs.size(), audio, wall, wall > 0 ? audio / wall : 0.0,
                     reportPath.c_str());
    if (!reportWritten) {
        std::fprintf(stderr, "corvane-render: %s: cannot finish writing the report\n",
                     reportPath.c_str());
        return kFailure;
    }
    // A report that could not be closed outranks a signal, and a signal outranks failed jobs.
    // SIGINT, number 2, gives 130 as shells do. failed includes jobs refused by the checks, not
    // just those that failed while rendering.
    if (caughtSignal.load() != 0) return 128 + caughtSignal.load();
    return failed == 0 ? 0 : kFailure;
}

// Turns the command line into BatchOptions and hands over to runBatch. The job options are bound
// directly to o.defaults, so what is given here reaches the manifest parser as the defaults of its
// jobs.
int batchMain(int argc, char** argv, const std::string& defaultPlugin) {
    BatchOptions o;
    o.defaults.plugin = defaultPlugin;
    std::vector<std::string> params;
    std::string shard;
    CLI::App app{
        "Renders every job of a manifest (JSON Lines or CSV: input, output and any option of a "
        "single render per line) on worker processes that keep the plug-in loaded, and writes a "
        "report of every job. Options given here are the defaults of every job.",
        "corvane-render batch"};
    // strtod accepts the text "nan", and NaN compares false with both bounds, so a range check
    // built on comparisons can let it through. An empty result means the value is accepted.
    const CLI::Validator notNaN(
        [](std::string& t) {
            return std::isnan(std::strtod(t.c_str(), nullptr)) ? "Value " + t + " is not a number"
                                                               : std::string();
        },
        "");
    app.add_option("MANIFEST", o.manifest, "the jobs: a .jsonl or .csv file")->required();
    app.add_option("--plugin", o.defaults.plugin, "VST 2.4 instrument of jobs that name none")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--rate", o.defaults.rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(8000u, 384000u));
    app.add_option("--block", o.defaults.block, "block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    app.add_option("--format", o.defaults.format,
                   "float, pcm24 or pcm16 for WAV; flac (24-bit) or flac16 for FLAC (default: "
                   "flac for an output named .flac, else float)")
        ->check(CLI::IsMember({"float", "pcm24", "pcm16", "flac", "flac16"}));
    app.add_option("--tail", o.defaults.tail, "seconds after the last event at most")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0))
        ->check(notNaN);
    app.add_option("--program", o.defaults.program, "program to select before rendering")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    // One value per --param and no extra arguments, so a manifest name that follows is not taken
    // as another parameter. TakeAll keeps all repetitions in the order given.
    app.add_option("--param", params, "NAME=VALUE, a parameter for every job (repeatable)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--preset", o.defaults.preset, ".fxp or .fxb file to load first")
        ->type_name("FILE");
    app.add_option("--jobs", o.jobs, "worker processes (default: one per core)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--verify-reset", o.verifyReset,
                   "render every K-th job again in a fresh instance and fail it if the bytes "
                   "differ")
        ->type_name("K")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    app.add_option("--report", o.report, "the report (default: MANIFEST.report.jsonl)")
        ->type_name("FILE");
    app.add_flag("--force", o.force, "render every job, also those an earlier run finished");
    app.add_flag("--fresh", o.fresh,
                 "a new plug-in instance for every job, for plug-ins that --verify-reset shows "
                 "do not come back to a clean state");
    app.add_option("--shard", shard, "render only shard I of N (I from 1 to N), by line number")
        ->type_name("I/N");
    app.add_option("--timeout", o.timeoutSeconds,
                   "a plug-in call without progress for this long is a hang")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 86400.0))
        ->check(notNaN);
    app.add_flag("--check", o.checkOnly, "check every line and the plug-ins, render nothing");
    app.add_flag("--quiet", o.quiet, "no progress and no summary");
    app.add_flag("--verbose", o.verbose, "log the plug-ins' requests of the host to stderr");
    // The hand-written checks of --param and --shard sit inside the try so that their errors take
    // the same path as the library's own: one message and the usage exit code.
    try {
        app.parse(argc, argv);
        for (const std::string& p : params) {
            // Splits at the last equals sign, since a parameter name may contain one: "a=b=0.5" is
            // the name "a=b" with the value 0.5.
            const auto eq = p.rfind('=');
            char* end = nullptr;
            const std::string value = eq == std::string::npos ? "" : p.substr(eq + 1);
            const double v = std::strtod(value.c_str(), &end);
            // Text left after the number, as in "0.5x", is refused through *end. The range is
            // written as a negated "inside" test so that NaN is refused too.
            if (eq == std::string::npos || eq == 0 || value.empty() || *end != 0 ||
                !(v >= 0.0 && v <= 1.0))
                throw CLI::ValidationError("--param " + p +
                                           ": expected NAME=VALUE with a value from 0 to 1");
            o.defaults.params.emplace_back(p.substr(0, eq), v);
        }
        if (!shard.empty()) {
            unsigned index = 0, count = 0;
            char rest = 0;
            // The extra %c detects trailing text: "2/8" converts two fields and passes, "2/8x"
            // converts three and "2" only one. The upper limit on the count also keeps both
            // numbers well within int.
            if (std::sscanf(shard.c_str(), "%u/%u%c", &index, &count, &rest) != 2 || count == 0 ||
                index < 1 || index > count || count > 1000000)
                throw CLI::ValidationError("--shard " + shard +
                                           ": expected I/N with I from 1 to N");
            o.shardIndex = int(index);
            o.shardCount = int(count);
        }
    } catch (const CLI::CallForHelp&) {
        // The help request is itself a ParseError in CLI11, so it has to be caught before the
        // general handler, which would report it as a usage error.
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render batch: %s (see --help)\n", e.what());
        return kUsageError;
    }
    return runBatch(o);
}

}  // namespace render
