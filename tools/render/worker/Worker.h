// The plug-in in a process of its own: a worker that loads one plug-in once and renders job
// after job, and the handle the tool holds on it. The tool's process never runs plug-in code,
// so a plug-in that crashes, aborts, exits or hangs ends one job with a message instead of
// the tool, and the file being written is never touched by it.
//
// Audio crosses in shared memory: a ring of slots, each holding a chunk of many blocks for
// every input and output; only slot hand-overs and a few set-up messages go over a socket, so
// the cost per block is a copy, not a round trip. Everything the worker sends is checked
// before it is used: a worker is as trustworthy as the plug-in in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Automation.h"
#include "JobSettings.h"
#include "MidiFile.h"
#include "SongLength.h"
#include "SongParts.h"
#include "TestResults.h"

namespace render {

// The hidden subcommand that makes corvane-render a worker: `corvane-render --render-worker
// SOCKET-FD MEMORY-FD`. main() hands such a command line to workerMain() before parsing options.
inline constexpr const char* kWorkerCommand = "--render-worker";
int workerMain(int argc, char** argv);

struct WorkerSettings {
    std::string executable;       // the corvane-render to run as the worker (empty: this program)
    std::string plugin;           // the plug-in as the user named it: a path, an LV2 URI or bundle
    float sampleRate = 44100.0f;  // what the plug-in is opened with
    int32_t blockSize = 512;
    bool verbose = false;               // log every request the plug-in makes of the host to stderr
    double timeoutSeconds = 60.0;       // a plug-in call that makes no progress this long is a hang
    bool pluginStdoutToStderr = false;  // when the tool's standard output carries the audio
    // How instances follow each other when the worker renders many jobs.
    enum class Instances {
        OneJob,     // a single render: one job, then the worker is done
        NewPerJob,  // a new instance for every job, opened as a single render opens it, from
                    // the library the worker keeps loaded (with its process-wide state)
        Reused,     // one instance kept, brought back between jobs: the notes and the sound
                    // off, the programs and parameters it had when loaded put back, its
                    // tails run out
    };
    Instances instances = Instances::NewPerJob;
};

// What the worker found when it loaded the plug-in.
struct PluginFacts {
    int32_t uniqueId = 0, version = 0, flags = 0;  // VST 2.4 only
    int32_t numInputs = 0, numOutputs = 0, numParams = 0, numPrograms = 0;
    bool takesMidi = false;   // a synth, it can receive MIDI, or an LV2 MIDI input
    std::string name;         // the effect name, else the product string; an LV2 plug-in's name
    std::string idText;       // the unique id as four characters when printable; an LV2 URI
    std::string format;       // "VST 2.4" or "LV2"
    std::string versionText;  // the version for a report: VST 2.4's number, LV2's "minor.micro"
    std::vector<std::string> files;  // what the plug-in's digest covers: the library, or the
                                     // files of its LV2 bundle
};

// One render. The worker brings the plug-in back to a clean state before each job after its
// first: suspended, all notes and all sound off on every channel, the programs and parameters
// it had when loaded put back; then the job's preset, program and parameters, and resume.
struct WorkerJob {
    MidiSong song;
    uint32_t sampleRate = 44100;
    int32_t blockSize = 512;
    RenderSettings render;   // the tail and its silence rule
    std::string preset;      // the bytes of an .fxp or .fxb to load first; empty: none
    std::string presetName;  // its file, to name in messages; for an LV2 plug-in
                             // the preset's URI, label or bundle folder (a preset
                             // is loaded when this or the bytes are not empty)
    int program = -1;        // program to select (LV2: preset index); -1: none
    std::vector<ProgramSelect> programSelects;  // programs selected during the song, each at
                                                // the start of the block holding its tick
    std::vector<ParamAssignment> params;        // resolved by the plug-in's names; drawn
                                                // ones drawn in their order from `seed`
    uint64_t seed = 0;
    std::vector<AutomationPoint> automation;  // placed and sorted by frame; resolved by
                                              // the plug-in's names, set on their frames
    bool wantProgram = false;                 // send back the settings as set up, as a preset
    bool allowNonFinite = false;              // pass NaN and infinity through instead of failing
    uint64_t inputFrames = 0;  // length of the audio fed to the inputs; the render lasts
                               // at least this long
};

// Receives the rendered audio in order, one buffer per channel; false stops the job.
using ChunkSink = std::function<bool(float* const* channels, int count, int32_t frames)>;
// Called as the audio arrives with the frames done and the song's length in frames.
using RenderProgress = std::function<void(uint64_t done, uint64_t songFrames)>;

// Fills `frames` frames of every plug-in input from frame `start` of the input audio (zeros
// past its end). False stops the job (a read error). Called in the tool's process.
using InputSource =
    std::function<bool(float* const* channels, int count, uint64_t start, int32_t frames)>;

// A parameter as the plug-in holds it once a job is set up.
struct HeldParameter {
    std::string name;
    float value = 0.0f;
};

// A file of a saved preset: a VST 2.4 program is one file (name empty); an LV2 preset is a
// bundle folder of files, each named by a plain file name.
struct SavedFile {
    std::string name;
    std::string bytes;
};

// A parameter's value as drawn for a job (clipped to the parameter's range), by the name the
// job gave it.
struct DrawnValue {
    std::string name;
    double value = 0.0;
};

struct JobResult {
    uint64_t frames = 0;            // rendered: the song, then the tail to the frame its rule names
    uint64_t songFrames = 0;        // the song's end, or the input audio's when that is longer
    float peak = 0.0f;              // largest magnitude on any channel (measured here)
    int outputs = 0;                // channels of the rendered audio
    uint64_t clipped = 0;           // samples beyond [-1, 1] (clipped in a PCM file)
    std::vector<SavedFile> preset;  // when wantProgram: the preset's file or files
    std::vector<HeldParameter> parameters;  // every parameter after the job's set-up
    std::vector<DrawnValue> drawn;          // the drawn parameters, in the job's order
};

struct WorkerFailure {
    enum class Kind {
        None,
        Setup,   // the job cannot run as asked (a bad option or preset): the worker lives on
        Plugin,  // the plug-in crashed, exited, hung or misbehaved
        Output,  // the sink or the input source stopped the job
    };
    Kind kind = Kind::None;
    int status = 1;           // exit status for the tool: 2 for a bad option, else 1
    std::string subject;      // what the message is about: an option, a file, the plug-in's path
    std::string message;      // one line, without the tool's name
    bool workerLost = false;  // the worker is gone (or was stopped): spawn a new one
};

// A check the worker can run on its plug-in (corvane-render check), in the order a run takes
// them.
struct CheckInfo {
    std::string name;  // stable, kebab-case
    std::string what;  // one line
};
const std::vector<CheckInfo>& checkCatalogue();

// What a check's worker said it was doing, for a failure's message.
using CheckStep = std::function<void(const std::string& step)>;

class Worker {
  public:
    // Starts the worker process, loads and opens the plug-in. Null with `failure` set when the
    // process cannot start or the plug-in does not load. The worker is killed when the thread
    // that spawned it ends (its parent-death signal follows that thread), so spawn from a
    // thread that outlives it. One Worker is used by one thread at a time.
    static std::unique_ptr<Worker> spawn(const WorkerSettings& settings, WorkerFailure& failure);
    ~Worker();  // closes the plug-in and ends the process (killing it when it does not end)
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const PluginFacts& facts() const { return facts_; }
    pid_t pid() const { return pid_; }
    bool alive() const { return pid_ > 0; }

    // Prints what a host sees of the plug-in on the worker's standard output.
    bool info(WorkerFailure& failure);

    // Runs one job. Blocks arrive at `sink` in order, each one or more whole blocks (the last
    // cut to the end the silence rule names); `progress` follows them. `input` is asked for
    // the audio of the plug-in's inputs, ahead of the blocks that use it (may be empty: silence).
    bool render(const WorkerJob& job, const ChunkSink& sink, const RenderProgress& progress,
                const InputSource& input, JobResult& result, WorkerFailure& failure);

    // Runs the check of that name (one of checkCatalogue()) and gives its outcome. The check
    // must end within `limitSeconds` (0: no limit). False, with `failure`, when the worker
    // crashes, exits, hangs, runs past the limit or breaks the protocol; `step` hears what the
    // check was doing as it went. A worker runs one check.
    bool check(const std::string& name, double limitSeconds, const CheckStep& step,
               TestOutcome& outcome, WorkerFailure& failure);

    // A job's own limit on a call without progress, for the calls from now on (0: none).
    void setTimeout(double seconds);

    // Suspends and closes the plug-in and waits for the process to end.
    bool close(WorkerFailure& failure);

  private:
    struct Impl;
    explicit Worker(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    PluginFacts facts_;
    pid_t pid_ = -1;
};

}  // namespace render
