// The batch: check every line, skip what an earlier run finished, render the rest on workers,
// and journal every job in the report.
#include "Batch.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "FileOutput.h"
#include "FolderSync.h"
#include "JobChecks.h"
#include "JournalFile.h"
#include "Labels.h"
#include "Leftovers.h"
#include "ModeCheck.h"
#include "OutputClashes.h"
#include "Progress.h"
#include "Report.h"
#include "Resume.h"
#include "Scheduler.h"
#include "Sha256.h"
#include "TestResults.h"

namespace render {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// Stays 0 unless a signal came, which the exit code depends on: stopping is also set when the
// journal cannot be written, and that is no signal.
std::atomic<int> caughtSignal{0};
std::atomic<bool> stopping{false};

extern "C" void onStopSignal(int number) {
    // The number is stored before the flag, so code that sees stopping set by a signal also finds
    // which one it was.
    caughtSignal.store(number);
    stopping.store(true);
}

// From here on a signal stops the batch in order: the jobs in flight end, the rest are
// reported, and the report is whole. A signal the caller ignores stays ignored.
class StopSignals {
  public:
    // Both flags live outside the object, so they are cleared here; otherwise a second batch in
    // the same process would start out stopped.
    StopSignals() {
        caughtSignal.store(0);
        stopping.store(false);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (int k = 0; k < 3; ++k) {
            // The old action is fetched first and kept for the destructor. Under nohup, for
            // example, SIGHUP is ignored on entry and no handler is installed for it.
            sigaction(kSignals[k], nullptr, &previous[k]);
            if (previous[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &action, nullptr);
        }
    }
    ~StopSignals() {
        for (int k = 0; k < 3; ++k) sigaction(kSignals[k], &previous[k], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous[3];
};

int processors() {
    cpu_set_t set;
    // The affinity mask counts the processors this process may use: pinned to 4 of 64, it gives 4.
    // hardware_concurrency() is the fallback, and since it may return 0 the result is held to at
    // least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

double toDb(float peak) {
    // Full scale, 1.0, is 0 dB and 0.5 is about -6.02 dB; silence has no finite level and gives
    // minus infinity.
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

// Copies only what the options hold. The checks and folders pointers are set later in runBatch,
// once the objects they point to exist.
RunnerSettings runnerSettingsOf(const BatchOptions& o) {
    RunnerSettings r;
    r.executable = o.executable;
    r.timeoutSeconds = o.timeoutSeconds;
    r.verbose = o.verbose;
    r.mode = o.mode;
    r.minLevel = o.minLevel;
    return r;
}

void say(const std::string& text) {
    std::fprintf(stderr, "corvane-render: %s\n", text.c_str());
}

// The problems of the command line's own settings, said once instead of once per job: its
// preset, and its parameters and program for each plug-in the jobs use.
std::string checkDefaults(const BatchOptions& o, const std::vector<BatchJob>& jobs,
                          PluginChecks& probe) {
    const JobSettings& d = o.defaults;
    if (!d.preset.empty()) {
        std::string bytes, error;
        if (!readWholeFile(d.preset, bytes, error, std::size_t(64) << 20))
            return "--preset " + d.preset + ": " + error;
    }
    // With no parameters and no program chosen (a negative number means none) there is nothing to
    // try, and no plug-in is loaded for it.
    if (d.params.empty() && d.program < 0) return "";
    // A set, so a plug-in shared by a hundred jobs is tried once. Jobs that already have a problem
    // do not add theirs.
    std::set<std::string> plugins;
    for (const BatchJob& job : jobs)
        if (job.problem.empty()) plugins.insert(job.settings.plugin);
    for (const std::string& plugin : plugins) {
        if (!probe.plugin(plugin).loaded) continue;  // each of its jobs says why
        BatchJob defaults;
        defaults.settings = d;
        defaults.settings.plugin = plugin;
        // The preset file was read above; without it this trial is about the parameters and the
        // program alone.
        defaults.settings.preset.clear();
        // The answer starts with the name of the setting, which is turned into the option's:
        // "params: --param X=1: ..." loses its first word, and "program: 200 ..." becomes
        // "--program 200 ...". Only the first plug-in with a problem is reported.
        std::string problem = probe.trySettings(defaults);
        if (problem.empty()) continue;
        // The option itself leads: "params: --param X=1: ..." names it already.
        if (problem.rfind("params: ", 0) == 0)
            problem = problem.substr(std::strlen("params: "));
        else if (problem.rfind("program: ", 0) == 0)
            problem = "--program " + problem.substr(std::strlen("program: "));
        return problem + " (" + plugin + ")";
    }
    return "";
}

}  // namespace

// Works in phases whose order matters: parse the manifest, find clashes, cut the shard, lock the
// report, check each job, sort out the jobs done earlier, run the queue, then close the report.
// Returns 0 when no job failed, kUsageError for settings or a manifest it cannot use, kFailure for
// failed jobs or a report that could not be written, and 128 plus the signal's number after a
// signal.
int runBatch(const BatchOptions& o, const BatchServices& services) {
    const auto began = Clock::now();
    std::string text, error;
    if (!readWholeFile(o.manifest, text, error)) {
        say(o.manifest + ": " + error);
        return kUsageError;
    }
    Manifest manifest = parseManifest(text, o.manifest, folderOf(o.manifest), o.defaults);
    if (!manifest.error.empty()) {
        say(o.manifest + ": " + manifest.error);
        return kUsageError;
    }
    const std::string reportPath = o.report.empty() ? defaultReportPath(o) : o.report;
    // The files the batch itself reads or writes, gathered so that no job's output lands on one of
    // them.
    RunFiles files{o.manifest, reportPath, JournalFile::lockPath(reportPath), o.junit};
    // Given the whole manifest before the shard is cut, so two jobs in different shards that clash
    // are still seen together.
    const std::string reportProblem = markOutputClashes(manifest.jobs, files);
    if (!reportProblem.empty()) {
        say(reportPath + ": the report " + reportProblem);
        return kUsageError;
    }

    // The results are written over whatever the path names at the end of the batch, so the
    // manifest and the report are ruled out now, before hours of rendering.
    if (!o.junit.empty() && (sameFile(o.junit, o.manifest) || sameFile(o.junit, reportPath))) {
        say("--junit " + o.junit + ": is the " +
            (sameFile(o.junit, o.manifest) ? "manifest" : "report"));
        return kUsageError;
    }

    // This shard's jobs.
    std::vector<BatchJob> jobs;
    // The jobs are moved out, so manifest.jobs must not be used after this. From here on a job is
    // known by its index in jobs, which prints, pluginDigests, references and the queue share;
    // nothing may be added to or taken from jobs any more.
    for (BatchJob& job : manifest.jobs)
        if (inShard(job.line, o.shardIndex, o.shardCount)) jobs.push_back(std::move(job));
    const ReferenceSettings& refs = o.references;
    std::vector<std::string> references;
    if (!refs.folder.empty()) {
        struct stat st {};
        // A missing folder is an error only when comparing; with update set, the run is there to
        // write the references.
        if (!refs.update && (stat(refs.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            say("--references " + refs.folder +
                ": no such folder (write the references with --update-references)");
            return kUsageError;
        }
        references = placeReferences(jobs, refs.folder);
    }

    // One batch per report: the lock is taken before anything is read of it or written.
    JournalFile journal;
    // A check-only run takes no lock and leaves the report alone, so it can run beside a batch
    // that is using it.
    if (!o.checkOnly && !journal.open(reportPath, error)) {
        say(reportPath + ": " + error);
        return kFailure;
    }
    // Installed after the lock and before the slow checks; a signal up to this point has its usual
    // effect.
    StopSignals signals;

    RunnerSettings runnerSettings = runnerSettingsOf(o);
    // The probe's workers go once the checks are done, before the batch's own start.
    std::unique_ptr<PluginChecks> probe =
        services.checks ? services.checks() : std::make_unique<PluginProbe>(runnerSettings);
    const std::string defaultsProblem = checkDefaults(o, jobs, *probe);
    if (!defaultsProblem.empty()) {
        say(defaultsProblem);
        return kUsageError;
    }
    // Both run parallel to jobs. An entry of prints stays empty when its job has a problem, and
    // such a job never reaches the queue.
    std::vector<std::string> prints(jobs.size()), pluginDigests(jobs.size());
    // The flag is read before each job, so a signal during the checks ends them after the job in
    // hand.
    for (std::size_t i = 0; i < jobs.size() && !stopping.load(); ++i) {
        BatchJob& job = jobs[i];
        if (!job.problem.empty()) continue;
        InputDigests inputs;
        // Each check below runs only while problem is empty, so the first problem found is the one
        // reported and the slower work is spared.
        job.problem = checkFiles(job, inputs);
        if (job.problem.empty() && job.rack.empty()) job.problem = probe->trySettings(job);
        if (job.problem.empty() && !job.rack.empty()) {
            // A rack's plug-ins: each loaded once, and their digests as one.
            std::string digests;
            for (const std::string& plugin : inputs.rackPlugins) {
                const PluginCheck& check = probe->plugin(plugin);
                if (!check.loaded) {
                    job.problem = "rack: " + plugin + ": " + check.error;
                    break;
                }
                digests += check.fileDigest + "\n";
            }
            // The digests are joined in the rack's order, one to a line, and hashed again. A
            // changed plug-in or a changed order therefore gives another digest, and with it
            // another fingerprint.
            pluginDigests[i] = sha256Hex(digests);
        } else if (job.problem.empty()) {
            pluginDigests[i] = probe->plugin(job.settings.plugin).fileDigest;
        }
        if (job.problem.empty()) prints[i] = fingerprint(job, pluginDigests[i], inputs, o.mode);
    }
    probe.reset();
    if (stopping.load()) {
        say("interrupted by a signal while checking the jobs; nothing rendered");
        // The shell's convention: SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143.
        return 128 + caughtSignal.load();
    }
    // Jobs with problems do not hold up the others: outside a check-only run they are recorded as
    // failed further down and the rest still render.
    std::size_t bad = 0;
    for (const BatchJob& job : jobs)
        if (!job.problem.empty()) {
            ++bad;
            say(o.manifest + ":" + std::to_string(job.line) + ": " + job.problem);
        }
    if (o.checkOnly) {
        say(o.manifest + ": " + std::to_string(jobs.size()) + " jobs, " + std::to_string(bad) +
            " with problems");
        return bad == 0 ? 0 : kUsageError;
    }

    // With force the earlier journal is left empty, so the loop below has no finished work to go
    // by.
    Journal earlier = o.force ? Journal{} : readJournal(journal.earlier());
    // Other reports are looked up only when this one has its default name; a report named by the
    // user stands alone.
    if (!o.force && o.report.empty()) addSiblingReports(o.manifest, reportPath, earlier);
    if (journal.tornEnd())
        say("warning: " + reportPath +
            ": its last line was cut short (a run was killed while writing it); it is removed, "
            "and its job renders again");
    if (earlier.unreadable > 0)
        say("warning: " + reportPath + ": " + std::to_string(earlier.unreadable) +
            " line(s) are not report lines; they are ignored");
    // Done before the first worker starts, so the temporary files of this run cannot be among
    // those removed.
    const Leftovers removed = removeLeftovers(jobs);
    if (removed.files > 0) {
        char size[32];
        std::snprintf(size, sizeof size, "%.1f MB", double(removed.bytes) / 1e6);
        say("removed " + std::to_string(removed.files) +
            " temporary file(s) an interrupted run left beside the outputs (" + size + ")");
    }

    // Fills in what is known without rendering. It reads prints at the moment of the call, so a
    // corrected fingerprint must be stored before this is called.
    auto recordOf = [&](std::size_t i) {
        const BatchJob& job = jobs[i];
        ReportRecord r;
        r.line = job.line;
        r.output = job.output;
        r.job = prints[i];
        r.toolVersion = o.toolVersion;
        r.pluginSha256 = pluginDigests[i];
        r.rate = job.settings.rate;
        r.block = job.settings.block;
        r.format = job.settings.format;
        r.tail = job.settings.tail;
        r.program = job.settings.program;
        r.seeded = drawsParams(job.settings.params);
        r.seed = job.settings.seed;
        // A job's own automation text goes before the one in its settings.
        r.automation = !job.automationText.empty() ? job.automationText : job.settings.automation;
        return r;
    };
    std::vector<std::pair<int, TestOutcome>> cases;  // for --junit, by manifest line
    // ran: the job ran in this run (a job done earlier takes no time of it).
    auto record = [&](const ReportRecord& r, bool ran = true) {
        // A report that cannot be written stops the batch: jobs rendered from then on would leave
        // no record.
        if (!journal.append(reportLine(r))) stopping.store(true);
        const bool passed = r.status == "done" || r.status == "skipped";
        TestOutcome t;
        t.name = r.output.empty() ? "line " + std::to_string(r.line) : r.output;
        t.status = passed ? TestOutcome::Status::Pass : TestOutcome::Status::Fail;
        t.finding = passed ? r.reference.finding : r.reason;
        t.seconds = ran ? r.seconds : 0.0;
        cases.emplace_back(r.line, t);
    };
    // The output of a done job against its reference, or written as it; the problem or "".
    auto referee = [&](std::size_t i, ReportRecord& r) -> std::string {
        // references is empty when no folder was given, so this return also guards the index
        // below.
        if (refs.folder.empty()) return "";
        return refereeOutput(refs, references[i], jobs[i].outputPath, r.reference);
    };

    std::size_t failed = 0, skipped = 0, done = 0;
    double audio = 0.0;
    std::deque<std::size_t> queue;
    // Sorts each job one of three ways: a problem is recorded as failed, finished work as skipped,
    // and the rest is queued. The first two are in the report before anything renders.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const BatchJob& job = jobs[i];
        if (!job.problem.empty()) {
            ReportRecord r = recordOf(i);
            r.status = "failed";
            r.reason = job.problem;
            ++failed;
            record(r);
        } else if (doneEarlier(earlier, job, prints[i], o.verifyOutputs)) {
            // The earlier record is kept with its measurements; only the line is renewed, as the
            // manifest may have been edited since.
            ReportRecord r = earlier.byJob.at(prints[i]);
            r.line = job.line;
            r.status = "skipped";
            r.reason = "done in an earlier run; the output is unchanged";
            struct stat st {};
            // Labels may have been turned on after the job was rendered. A missing one is made
            // from the earlier record, and a failure here is only a message: the job still counts
            // as skipped.
            if (o.labels && stat(labelPath(job.outputPath).c_str(), &st) != 0) {
                const std::string problem = writeJobLabel(job, r);
                if (!problem.empty())
                    say(o.manifest + ":" + std::to_string(job.line) + ": " + problem);
            }
            // The old verdict is dropped and the output compared again, since the reference may
            // have changed since then. A skipped job can thus still fail.
            r.reference = ReferenceCheck{};
            const std::string problem = referee(i, r);
            if (problem.empty()) {
                ++skipped;
            } else {
                r.status = "failed";
                r.reason = problem;
                ++failed;
                say(o.manifest + ":" + std::to_string(job.line) + ": " + problem);
            }
            record(r, false);
        } else {
            queue.push_back(i);
        }
    }

    // Taken now because the queue is moved into runQueue, and the progress line needs the number
    // to the end.
    const std::size_t toRun = queue.size();
    QueueSettings queueSettings;
    // No more workers than jobs: 8 processors and 3 jobs give 3. With nothing to run it is still
    // 1, not 0.
    queueSettings.workers = int(std::min<std::size_t>(
        std::size_t(o.jobs > 0 ? o.jobs : processors()), std::max<std::size_t>(toRun, 1)));
    queueSettings.verifyReset = o.verifyReset;
    // Shared by the runners through plain pointers, so both must outlive runQueue. The factory
    // below holds runnerSettings by reference and sees the pointers set here.
    ModeChecks modeChecks;
    FolderSyncs folders;
    runnerSettings.checks = &modeChecks;
    runnerSettings.folders = &folders;
    const RunnerFactory runners = services.runners ? services.runners : [&runnerSettings]() {
        return makeWorkerRunner(runnerSettings);
    };
    BatchProgressLine progress(o.quiet, toRun);
    std::size_t handled = 0, ranFailed = 0;
    // Called for each job that ends. It changes prints and the counters without a lock, so it
    // relies on runQueue never making two calls at once, nor one alongside tick.
    auto finished = [&](FinishedJob& f) {
        const BatchJob& job = jobs[f.job];
        // What this render read, which a file changed since the checks would make other bytes.
        if (f.outcome.ok && !f.outcome.inputs.song.empty())
            prints[f.job] = fingerprint(job, pluginDigests[f.job], f.outcome.inputs, o.mode);
        ReportRecord r = recordOf(f.job);
        r.seconds = f.seconds;
        r.pluginId = f.outcome.pluginId;
        r.pluginVersion = f.outcome.pluginVersion;
        r.mode = modeName(f.outcome.mode);
        r.inputSha256 = f.outcome.inputs.song;
        r.presetSha256 = f.outcome.inputs.preset;
        r.inputAudioSha256 = f.outcome.inputs.audio;
        r.automationSha256 = f.outcome.inputs.automation;
        r.parameters = f.outcome.parameters;
        r.drawn = f.outcome.drawn;
        if (!f.outcome.notice.empty()) {
            progress.clear();
            say("warning: " + f.outcome.notice);
        }
        if (f.outcome.ok) {
            r.status = "done";
            // Audio seconds: 441000 frames at 44100 Hz are 10 s, and a job that took 0.5 s ran at
            // 20 times real time.
            r.length = double(f.outcome.frames) / double(f.outcome.rate);
            r.speed = f.seconds > 0 ? r.length / f.seconds : 0.0;
            r.peak = toDb(f.outcome.peak);
            r.loudness = f.outcome.loudness;
            r.sha256 = f.outcome.sha256;
            r.stamped = true;
            r.stamp = f.outcome.stamp;
            // Counted as done at once; the label and reference steps below take both figures back
            // if they fail, so the summary holds only jobs that passed.
            audio += r.length;
            ++done;
        }
        if (r.status == "done" && o.labels) {
            const std::string problem = writeJobLabel(job, r);
            if (!problem.empty()) {
                // The output stands, its label does not: the job renders again next time.
                r.status = "failed";
                r.reason = problem;
                r.sha256.clear();
                r.stamped = false;
                audio -= r.length;
                --done;
            }
        }
        if (r.status == "done") {
            // The output stays for a look at what changed.
            const std::string problem = referee(f.job, r);
            if (!problem.empty()) {
                r.status = "failed";
                r.reason = problem;
                audio -= r.length;
                --done;
            }
        }
        if (r.status != "done") {
            r.status = "failed";
            // A reason set by the label or the reference stays; otherwise the runner's own is
            // used.
            if (r.reason.empty()) r.reason = f.outcome.reason;
            ++failed;
            ++ranFailed;
            progress.clear();
            say(o.manifest + ":" + std::to_string(job.line) + ": " + r.reason);
        }
        record(r);
        ++handled;
    };
    auto tick = [&](double inFlight) {
        // Audio of finished jobs plus the part the running ones have done so far; the last
        // argument is true once the whole queue is handled.
        progress.update(handled, ranFailed, audio + inFlight, handled == toRun);
    };
    const std::vector<std::size_t> notRun =
        runQueue(jobs, std::move(queue), queueSettings, runners, stopping, finished, tick);
    // Jobs never started are recorded as failed, so the report has a line for them and the batch
    // cannot return 0.
    for (std::size_t index : notRun) {
        ReportRecord r = recordOf(index);
        r.status = "failed";
        r.reason = "not run: the batch was interrupted";
        record(r);
        ++failed;
    }
    progress.clear();
    std::string journalError;
    // The result is kept and judged only after the test results and the summary are out, so a
    // failed report does not suppress them.
    const bool reportWritten = journal.close(journalError);
    bool junitWritten = true;
    if (!o.junit.empty()) {
        // Jobs finish in any order; sorting by manifest line makes the results file follow the
        // manifest.
        std::stable_sort(cases.begin(), cases.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<TestOutcome> tests;
        for (const auto& c : cases) tests.push_back(c.second);
        const std::string xml = resultsJunit(o.manifest, tests);
        std::string junitError;
        junitWritten = writeWholeFile(o.junit, xml.data(), xml.size(), junitError);
        if (!junitWritten) say("--junit " + o.junit + ": " + junitError);
    }

    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    if (!o.quiet)
        std::fprintf(stderr,
                     "corvane-render batch: %zu done, %zu failed, %zu skipped of %zu jobs; %.1f s "
                     "of audio in %.1f s (%.0fx real time); report: %s\n",
                     done, failed, skipped, jobs.size(), audio, wall, wall > 0 ? audio / wall : 0.0,
                     reportPath.c_str());
    // The order of these returns sets what the caller learns: a broken report goes before a
    // signal, and a signal before failed jobs.
    if (!reportWritten) {
        say(journalError + "; the batch stopped, and what was not written will render again");
        return kFailure;
    }
    if (caughtSignal.load() != 0) return 128 + caughtSignal.load();
    return failed == 0 && junitWritten ? 0 : kFailure;
}

}  // namespace render
