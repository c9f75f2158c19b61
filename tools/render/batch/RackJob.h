// A batch job that names a rack: its parts rendered side by side in workers of their own, the
// mix (and the stems) written, then measured and hashed for the report.
#pragma once

#include <atomic>

#include "JobRunner.h"

namespace render {

JobOutcome runRackJob(const BatchJob& job, const RunnerSettings& settings,
                      const std::atomic<bool>& stop, const AudioProgress& progress);

}  // namespace render
