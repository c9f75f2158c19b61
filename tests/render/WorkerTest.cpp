// The worker process as a batch uses it: many jobs in one life, a job refused without losing
// the worker, and a lost worker said to be lost.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "Worker.h"

namespace {

using namespace render;

// Drives a worker process through spawn, several jobs and close, and checks what it reports when a
// job or the process fails. The helpers build the settings, the song from the demo MIDI file and
// the parameter lists, and render() sends one job and gathers its audio. The first test keeps one
// worker for all its jobs, so state left over from one job could show in the next. The second
// makes the plug-in crash while it processes, then asks the lost worker for another job.
MidiSong demoSong() {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/examples/demo.mid", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const MidiParse parsed =
        parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.song;
}

// Parameters as --param gives them.
std::vector<ParamAssignment> params(std::initializer_list<std::pair<const char*, double>> list) {
    std::vector<ParamAssignment> out;
    for (const auto& [name, value] : list)
        out.push_back({name, value, std::string("--param ") + name, {}});
    return out;
}

WorkerSettings settingsFor(const std::string& plugin) {
    WorkerSettings s;
    s.executable = CORVANE_RENDER_PATH;
    s.plugin = plugin;
    s.timeoutSeconds = 10;
    return s;
}

// The job's audio, channel after channel of each chunk as it came.
std::vector<float> render(Worker& worker, const WorkerJob& job, WorkerFailure& failure, bool& ok) {
    std::vector<float> audio;
    // Not interleaved: a chunk of 256 frames in two channels adds 256 samples of the first, then
    // 256 of the second. The total length is the same however the frames are split into chunks.
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        for (int c = 0; c < count; ++c)
            audio.insert(audio.end(), channels[c], channels[c] + frames);
        return true;
    };
    JobResult result;
    // The audio is returned even when the job fails, so callers must look at ok first.
    ok = worker.render(job, sink, nullptr, nullptr, result, failure);
    return audio;
}

TEST(Worker, RendersJobAfterJob) {
    WorkerFailure failure;
    std::unique_ptr<Worker> worker = Worker::spawn(settingsFor(CORVANE_PLUGIN_PATH), failure);
    ASSERT_TRUE(worker) << failure.message;
    EXPECT_EQ(worker->facts().numOutputs, 2);
    EXPECT_TRUE(worker->facts().takesMidi);

    WorkerJob bright;
    bright.song = demoSong();
    bright.render.tailSeconds = 0.5;
    bright.params = params({{"Wave 1", 0.7},
                            {"Levl 1", 0.35},
                            {"Attack", 0.005},
                            {"Sustain", 0.5},
                            {"Release", 0.25}});
    // Copied from bright, so song and tail stay the same and only the sound settings differ.
    WorkerJob dark = bright;
    dark.params = params({{"Cutoff", 0.1}, {"Resonance", 0.9}});
    dark.program = 3;
    WorkerJob defaults = bright;
    defaults.params.clear();

    bool ok = false;
    const std::vector<float> first = render(*worker, bright, failure, ok);
    ASSERT_TRUE(ok) << failure.message;
    const std::vector<float> plain = render(*worker, defaults, failure, ok);
    ASSERT_TRUE(ok) << failure.message;
    EXPECT_FALSE(plain == first) << "the parameters made no difference";
    render(*worker, dark, failure, ok);
    ASSERT_TRUE(ok) << failure.message;

    // A bad job is refused and the worker goes on.
    WorkerJob bad = bright;
    bad.params = params({{"No such thing", 0.5}});
    render(*worker, bad, failure, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure.kind, WorkerFailure::Kind::Setup);
    EXPECT_EQ(failure.status, 2);
    EXPECT_FALSE(failure.workerLost);

    // The same job again lasts as long: the settings of the jobs between are gone.
    EXPECT_EQ(render(*worker, bright, failure, ok).size(), first.size());
    // The refused job left ok false; the render in the line above has set it anew.
    EXPECT_TRUE(ok) << failure.message;
    EXPECT_TRUE(worker->close(failure)) << failure.message;
}

TEST(Worker, ALostWorkerSaysWhyAndIsGone) {
    WorkerFailure failure;
    WorkerSettings settings = settingsFor(MISBEHAVING_PLUGIN_PATH);
    // Set before the spawn, because a child process can inherit only what is in the environment
    // when it starts. Clearing MISBEHAVE afterwards keeps the crash from workers spawned later in
    // this process.
    setenv("MISBEHAVE", "crash", 1);
    setenv("MISBEHAVE_IN", "process", 1);
    setenv("MISBEHAVE_FRAME", "5000", 1);
    std::unique_ptr<Worker> worker = Worker::spawn(settings, failure);
    unsetenv("MISBEHAVE");
    ASSERT_TRUE(worker) << failure.message;
    WorkerJob job;
    job.song = demoSong();
    bool ok = true;
    render(*worker, job, failure, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure.kind, WorkerFailure::Kind::Plugin);
    EXPECT_TRUE(failure.workerLost);
    // The message has to name the plug-in call that was running, not just report that the process
    // ended.
    EXPECT_NE(failure.message.find("during processReplacing"), std::string::npos)
        << failure.message;
    EXPECT_FALSE(worker->alive());
    render(*worker, job, failure, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(failure.workerLost);
}

}  // namespace
