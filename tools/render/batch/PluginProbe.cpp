// The checks before a batch renders, on workers of their own.
#include "PluginProbe.h"

#include "PluginName.h"
#include "Sha256.h"

namespace render {

// Loads each plug-in once in a worker process and tries the jobs' settings there, remembering
// every answer. trySettings() goes through plugin() first, which hashes and loads the plug-in and
// keeps its worker; the parameters are then sent to that worker with an empty song. A worker lost
// on the way is replaced when the next untried settings need one. The same settings builder serves
// both spawns.
WorkerSettings workerSettings(const RunnerSettings& r, const std::string& plugin, uint32_t rate,
                              int32_t block, WorkerSettings::Instances instances) {
    WorkerSettings w;
    w.executable = r.executable;
    w.plugin = plugin;
    w.sampleRate = float(rate);
    w.blockSize = block;
    w.verbose = r.verbose;
    w.timeoutSeconds = r.timeoutSeconds;
    w.instances = instances;
    return w;
}

std::string describe(const WorkerFailure& f) {
    if (f.subject.empty()) return f.message;
    return f.subject + ": " + f.message;
}

const PluginCheck& PluginProbe::plugin(const std::string& path) {
    const auto known = checks.find(path);
    if (known != checks.end()) return known->second;
    // The entry is made before the load, so a failure is remembered and not tried again. Map
    // entries do not move when others are added, so the returned reference holds as long as the
    // probe does.
    PluginCheck& check = checks[path];
    std::string error;
    const bool lv2 = namesLv2(path);
    // A library is hashed before it loads; an LV2 bundle once the worker has found its files.
    if (!lv2 && !sha256File(path, check.fileDigest, error)) {
        check.error = error;
        return check;
    }
    WorkerFailure failure;
    std::unique_ptr<Worker> worker = Worker::spawn(
        workerSettings(settings, path, 44100, 512, WorkerSettings::Instances::NewPerJob), failure);
    if (!worker) {
        check.error = describe(failure);
        return check;
    }
    check.facts = worker->facts();
    // The LV2 file list comes from the worker's facts, so this can only follow the spawn. An empty
    // list is an error of its own, as there would be nothing to hash.
    if (lv2 &&
        (check.facts.files.empty() || !sha256Files(check.facts.files, check.fileDigest, error))) {
        check.error = check.facts.files.empty() ? "the LV2 plug-in's bundle has no files" : error;
        return check;
    }
    // Set only once the load and the digest have both succeeded; trySettings() relies on it before
    // it reads the facts.
    check.loaded = true;
    workers[path] = std::move(worker);
    return check;
}

std::string PluginProbe::trySettings(const BatchJob& job) {
    const JobSettings& s = job.settings;
    const PluginCheck& check = plugin(s.plugin);
    if (!check.loaded) return "plugin: " + check.error;
    // A negative program asks for none. With 8 programs, 7 passes and 8 is refused.
    if (s.program >= 0 && s.program >= check.facts.numPrograms)
        return "program: " + std::to_string(s.program) + " is out of range: the plug-in has " +
               std::to_string(check.facts.numPrograms) + " programs";
    if (s.params.empty()) return "";
    // Jobs with the same plug-in and the same parameter sources share one answer. The program is
    // not part of the key because it is checked above on each call.
    std::string key = s.plugin;
    for (const auto& p : s.params) key += '\n' + p.source;
    const auto known = tried.find(key);
    if (known != tried.end()) return known->second;

    std::string& answer = tried[key];
    std::unique_ptr<Worker>& worker = workers[s.plugin];
    WorkerFailure failure;
    // An earlier job's try may have cost this plug-in its worker.
    if (!worker || !worker->alive()) {
        worker = Worker::spawn(
            workerSettings(settings, s.plugin, 44100, 512, WorkerSettings::Instances::NewPerJob),
            failure);
        if (!worker) return answer = "plugin: " + describe(failure);
    }
    WorkerJob empty;  // a song of no length: one track, no events
    empty.song.trackCount = 1;
    empty.song.division.ticksPerQuarter = 480;
    empty.render.tailSeconds = 0.0;
    empty.params = s.params;  // named in a failure by where each came from
    JobResult result;
    // The audio is dropped; only whether the render succeeds matters here.
    auto sink = [](float* const*, int, int32_t) { return true; };
    if (!worker->render(empty, sink, {}, {}, result, failure)) {
        // Dropped so that the next settings for this plug-in start a new worker.
        if (failure.workerLost) worker.reset();
        answer = failure.kind == WorkerFailure::Kind::Setup ? "params: " + failure.message
                                                            : "plugin: " + describe(failure);
    }
    return answer;
}

}  // namespace render
