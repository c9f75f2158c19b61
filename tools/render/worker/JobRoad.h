// The one road from a render's settings to a worker job, for the single render and every batch
// job alike: the song read once (bounded) and parsed, its end chosen, the length guard, the
// preset's bytes, the input audio opened and checked, and digests of exactly the bytes read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "InputAudio.h"
#include "JobSettings.h"
#include "Worker.h"

namespace render {

struct PreparedJob {
    WorkerJob job;                                      // what the worker is sent
    std::vector<std::string> warnings;                  // about the song, read leniently
    std::unique_ptr<InputAudio> audio;                  // the input audio, when there is one
    std::string songDigest, presetDigest, audioDigest;  // SHA-256, when digests were asked for
    std::string automationDigest;                       // of the automation file, the same

    // Reads the input audio for the worker; empty without input audio. Valid while this lives.
    InputSource inputSource();
};

// What stopped the road: which input it was ("input", "preset", "input_audio", "automation"),
// the path it looked at ("-" for standard input; for a point of an automation file
// "FILE:LINE") and the problem; the exit status, 2 where what the file says is wrong.
struct RoadProblem {
    std::string field, path, message;
    int status = 1;
};

struct RoadOptions {
    bool digests = false;                  // hash what is read
    std::string rateHint = "give --rate";  // how to fix a rate that differs from the audio's
};

// Prepares the render of `input` (a path, or "-" for standard input) with these settings.
bool prepareJob(const std::string& input, const JobSettings& settings, const RoadOptions& options,
                PreparedJob& out, RoadProblem& problem);
// The settings' part of that road, for a job whose song is in out.job.song already (a part of
// a rack): rate, block, tail, program, parameters, the preset's bytes and the input audio.
bool setUpJob(const JobSettings& settings, const RoadOptions& options, PreparedJob& out,
              RoadProblem& problem);

}  // namespace render
