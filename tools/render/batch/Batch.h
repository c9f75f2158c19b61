// corvane-render batch: many renders from a manifest, on worker processes, with a report.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "JobRunner.h"
#include "Manifest.h"
#include "PluginProbe.h"
#include "References.h"

namespace render {

struct BatchOptions {
    std::string manifest;
    std::string report;    // empty: beside the manifest
    JobSettings defaults;  // from the command line
    int jobs = 0;          // workers; 0: one per core
    int verifyReset = 0;   // every K-th job checked against a fresh instance; 0: none
    int shardIndex = 1, shardCount = 1;
    double timeoutSeconds = 60.0;
    bool force = false, quiet = false, verbose = false, checkOnly = false;
    InstanceMode mode = InstanceMode::NewInstance;
    double minLevel = -90.0;     // dBFS; -inf: a silent job is not a failure
    bool verifyOutputs = false;  // resume hashes outputs instead of trusting their stamps
    bool labels = false;         // a label (OUTPUT.json) beside each output
    std::string executable;      // the worker program; empty: this one
    std::string toolVersion;     // for the report

    ReferenceSettings references;  // each done output compared with its reference, or written
    std::string junit;             // the jobs as a JUnit testsuite to this file; empty: none
};

// The report's default name: MANIFEST.report.jsonl, or one per shard, so that shards running
// at once on a shared folder never write one file.
inline std::string defaultReportPath(const BatchOptions& o) {
    if (o.shardCount <= 1) return o.manifest + ".report.jsonl";
    return o.manifest + ".shard-" + std::to_string(o.shardIndex) + "-of-" +
           std::to_string(o.shardCount) + ".report.jsonl";
}

// True when the job on this manifest line belongs to shard index (from 1) of count.
inline bool inShard(int line, int index, int count) {
    return (line - 1) % count == index - 1;
}

// What a batch renders with: the runners of its worker slots and the checks of its plug-ins.
// Empty: worker processes for both.
struct BatchServices {
    RunnerFactory runners;
    std::function<std::unique_ptr<PluginChecks>()> checks;
};

// Runs the batch; returns the exit status (0 only when no job failed).
int runBatch(const BatchOptions& options, const BatchServices& services = {});

}  // namespace render
