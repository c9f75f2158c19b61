// The batch: check every line, skip what an earlier run finished, render the rest on workers,
// and account for every job in the report.
#include "Batch.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "FileOutput.h"
#include "JobChecks.h"
#include "OutputClashes.h"
#include "Progress.h"
#include "Report.h"
#include "Scheduler.h"
#include "Sha256.h"

namespace render {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

std::atomic<int> caughtSignal{0};
std::atomic<bool> stopping{false};

extern "C" void onStopSignal(int number) {
    caughtSignal.store(number);
    stopping.store(true);
}

// From here on a signal stops the batch in order: the jobs in flight end, the rest are
// reported, and the report is whole. A signal the caller ignores stays ignored.
class StopSignals {
  public:
    StopSignals() {
        caughtSignal.store(0);
        stopping.store(false);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (int k = 0; k < 3; ++k) {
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
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

double toDb(float peak) {
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

RunnerSettings runnerSettingsOf(const BatchOptions& o) {
    RunnerSettings r;
    r.executable = o.executable;
    r.timeoutSeconds = o.timeoutSeconds;
    r.verbose = o.verbose;
    r.fresh = o.fresh;
    return r;
}

// A job is done when its last report line says so, for the same fingerprint, and the output
// still has the bytes it had then.
bool doneEarlier(const std::map<int, ReportRecord>& earlier, const BatchJob& job,
                 const std::string& print) {
    const auto before = earlier.find(job.line);
    if (before == earlier.end()) return false;
    const ReportRecord& r = before->second;
    std::string digest, error;
    return (r.status == "done" || r.status == "skipped") && r.job == print &&
           r.output == job.output && !r.sha256.empty() &&
           sha256File(job.outputPath, digest, error) && digest == r.sha256;
}

}  // namespace

int runBatch(const BatchOptions& o, const BatchServices& services) {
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
    markOutputClashes(manifest.jobs);

    const std::string reportPath = o.report.empty() ? defaultReportPath(o) : o.report;
    if (sameFile(reportPath, o.manifest)) {
        std::fprintf(stderr, "corvane-render: %s: is the manifest; choose another report\n",
                     reportPath.c_str());
        return kUsageError;
    }

    // This shard's jobs, each checked against its files and its plug-in.
    std::vector<BatchJob> jobs;
    for (BatchJob& job : manifest.jobs)
        if (inShard(job.line, o.shardIndex, o.shardCount)) jobs.push_back(std::move(job));
    const RunnerSettings runnerSettings = runnerSettingsOf(o);
    // The probe's workers go once the checks are done, before the batch's own start.
    std::unique_ptr<PluginChecks> probe =
        services.checks ? services.checks() : std::make_unique<PluginProbe>(runnerSettings);
    std::vector<std::string> prints(jobs.size()), pluginDigests(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        BatchJob& job = jobs[i];
        if (!job.problem.empty()) continue;
        if (sameFile(reportPath, job.outputPath) || sameFile(reportPath, job.inputPath)) {
            job.problem = "output: is the report file";
            continue;
        }
        InputDigests inputs;
        job.problem = checkFiles(job, inputs);
        if (job.problem.empty()) job.problem = probe->trySettings(job);
        if (job.problem.empty()) {
            pluginDigests[i] = probe->plugin(job.settings.plugin).fileDigest;
            prints[i] = fingerprint(job, pluginDigests[i], inputs);
        }
    }
    probe.reset();
    std::size_t bad = 0;
    for (const BatchJob& job : jobs)
        if (!job.problem.empty()) {
            ++bad;
            std::fprintf(stderr, "corvane-render: %s:%d: %s\n", o.manifest.c_str(), job.line,
                         job.problem.c_str());
        }
    if (o.checkOnly) {
        std::fprintf(stderr, "corvane-render: %s: %zu jobs, %zu with problems\n",
                     o.manifest.c_str(), jobs.size(), bad);
        return bad == 0 ? 0 : kUsageError;
    }

    std::map<int, ReportRecord> earlier;
    if (!o.force && access(reportPath.c_str(), F_OK) == 0) {
        std::string old;
        if (readWholeFile(reportPath, old, error)) earlier = readReport(old);
    }
    StopSignals signals;
    FILE* report = std::fopen(reportPath.c_str(), "w");
    if (report == nullptr) {
        std::fprintf(stderr, "corvane-render: %s: cannot write the report: %s\n",
                     reportPath.c_str(), std::strerror(errno));
        return kFailure;
    }
    auto record = [&](const ReportRecord& r) {
        std::fprintf(report, "%s\n", reportLine(r).c_str());
        std::fflush(report);
    };
    auto recordOf = [&](std::size_t i) {
        ReportRecord r;
        r.line = jobs[i].line;
        r.output = jobs[i].output;
        r.job = prints[i];
        return r;
    };

    std::size_t failed = 0, skipped = 0, done = 0;
    double audio = 0.0;
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const BatchJob& job = jobs[i];
        ReportRecord r = recordOf(i);
        if (!job.problem.empty()) {
            r.status = "failed";
            r.reason = job.problem;
            ++failed;
            record(r);
        } else if (doneEarlier(earlier, job, prints[i])) {
            r = earlier.at(job.line);
            r.status = "skipped";
            r.reason = "done in an earlier run; the output is unchanged";
            ++skipped;
            record(r);
        } else {
            queue.push_back(i);
        }
    }

    const std::size_t toRun = queue.size();
    QueueSettings queueSettings;
    queueSettings.workers = int(std::min<std::size_t>(
        std::size_t(o.jobs > 0 ? o.jobs : processors()), std::max<std::size_t>(toRun, 1)));
    queueSettings.verifyReset = o.verifyReset;
    const RunnerFactory runners = services.runners ? services.runners : [&runnerSettings]() {
        return makeWorkerRunner(runnerSettings);
    };
    BatchProgressLine progress(o.quiet, toRun);
    std::size_t handled = 0, ranFailed = 0;
    auto finished = [&](FinishedJob& f) {
        const BatchJob& job = jobs[f.job];
        // What this render read, which a file changed since the checks would make other bytes.
        if (f.outcome.ok && !f.outcome.inputs.song.empty())
            prints[f.job] = fingerprint(job, pluginDigests[f.job], f.outcome.inputs);
        ReportRecord r = recordOf(f.job);
        r.seconds = f.seconds;
        r.pluginId = f.outcome.pluginId;
        r.pluginVersion = f.outcome.pluginVersion;
        if (f.outcome.ok) {
            r.status = "done";
            r.length = double(f.outcome.frames) / double(f.outcome.rate);
            r.speed = f.seconds > 0 ? r.length / f.seconds : 0.0;
            r.peak = toDb(f.outcome.peak);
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
    };
    auto tick = [&](double inFlight) {
        progress.update(handled, ranFailed, audio + inFlight, handled == toRun);
    };
    const std::vector<std::size_t> notRun =
        runQueue(jobs, std::move(queue), queueSettings, runners, stopping, finished, tick);
    for (std::size_t index : notRun) {
        ReportRecord r = recordOf(index);
        r.status = "failed";
        r.reason = "not run: the batch was interrupted";
        record(r);
        ++failed;
    }
    progress.clear();
    const bool reportWritten = std::fclose(report) == 0;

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
    if (caughtSignal.load() != 0) return 128 + caughtSignal.load();
    return failed == 0 ? 0 : kFailure;
}

}  // namespace render
