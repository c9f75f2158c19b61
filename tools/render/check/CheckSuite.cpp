// The table of checks and what their bodies share.
#include "CheckSuite.h"

#include <chrono>

#include "Checks.h"

namespace render::check {

namespace {

// One row of the table: the name and line that checkNames() hands out, next to the function that
// runCheck() calls for that name. Keeping both in one row means a check cannot be listed without a
// body to run.
struct Entry {
    CheckName name;
    TestOutcome (*body)(CheckContext&);
};

// Built on the first call and kept for the life of the process. The row order is the order
// checkNames() reports, so moving a row changes the order of a run.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {{"load-unload", "loads and unloads the plug-in's code again and again"}, checkLoadUnload},
        {{"open-close", "opens, resumes, suspends and closes instance after instance"},
         checkOpenClose},
        {{"identity", "name, id, channels and counts are sound and the same in every instance"},
         checkIdentity},
        {{"parameters", "every parameter has a name, and its texts end, at several values"},
         checkParameters},
        {{"programs", "every program can be selected and named, and is then the current one"},
         checkPrograms},
        {{"rates", "renders notes at 22050 to 192000 Hz, and sounds at each"}, checkRates},
        {{"blocks", "renders in blocks of 1, 7 and 4096 frames and of a new size every block"},
         checkBlocks},
        {{"finite", "every sample is a finite number"}, checkFinite},
        {{"subnormal", "no sample is subnormal"}, checkSubnormal},
        {{"release-silence", "silence once every note is released and the tail has passed"},
         checkReleaseSilence},
        {{"all-notes-off", "silence after controller 123 (all notes off) and the tail"},
         checkAllNotesOff},
        {{"all-sound-off", "silence at once after controller 120 (all sound off)"},
         checkAllSoundOff},
        {{"instances", "two instances given the same input give the same output"}, checkInstances},
        {{"suspend-resume", "after a suspend and resume an instance renders as it did new"},
         checkSuspendResume},
        {{"state-round-trip", "its state saved and loaded back, it renders the same"},
         checkStateRoundTrip},
        {{"parameter-thread", "parameters changed from another thread while blocks render"},
         checkParameterThread},
        {{"parameter-range", "parameters at and beyond the ends of their range"},
         checkParameterRange},
        {{"real-time", "time in the block calls against real time at 44.1 kHz"}, checkRealTime},
        {{"realtime-safety", "the block calls allocate nothing and lock nothing"},
         checkRealtimeSafety},
    };
    return table;
}

}  // namespace

const std::vector<CheckName>& checkNames() {
    // The copied names still point at the string literals of the table, so they stay valid as long
    // as the program runs.
    static const std::vector<CheckName> names = [] {
        std::vector<CheckName> n;
        for (const Entry& e : entries()) n.push_back(e.name);
        return n;
    }();
    return names;
}

// Looks the name up by exact match and times the body with a steady clock, which changes of the
// system time do not disturb. Name and seconds are written over whatever the body returned, so
// bodies leave them alone. An unknown name gives a failed outcome.
TestOutcome runCheck(const std::string& name, CheckContext& context) {
    for (const Entry& e : entries()) {
        if (name != e.name.name) continue;
        const auto began = std::chrono::steady_clock::now();
        TestOutcome outcome = e.body(context);
        outcome.name = name;
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return outcome;
    }
    return fail("no check is named " + name);
}

// Like fail() and notApplicable(), sets only status and finding; runCheck() adds the rest.
TestOutcome pass(std::string finding) {
    TestOutcome t;
    t.status = TestOutcome::Status::Pass;
    t.finding = std::move(finding);
    return t;
}

TestOutcome fail(std::string finding) {
    TestOutcome t;
    t.status = TestOutcome::Status::Fail;
    t.finding = std::move(finding);
    return t;
}

TestOutcome notApplicable(std::string finding) {
    TestOutcome t;
    t.status = TestOutcome::Status::NotApplicable;
    t.finding = std::move(finding);
    return t;
}

// Returns null with `error` set when no library is loaded, as may happen after a check has closed
// it.
std::unique_ptr<Instrument> newInstance(CheckContext& context, float rate, int32_t block,
                                        std::string& error, AudioMeter* meter) {
    if (!context.library) {
        error = "the plug-in is not loaded";
        return nullptr;
    }
    // Works on a copy, so that one check's rate and block size do not stay behind in the context.
    // The meter is replaced even by null.
    HostSettings settings = context.settings;
    settings.sampleRate = rate;
    settings.blockSize = block;
    settings.meter = meter;
    return context.library->instantiate(settings, error);
}

RenderPlan notesPlan(double rate) {
    RenderPlan plan;
    // At 44100 Hz the last note-off falls on frame 20727, so notesEnd() is 20728 and the plan asks
    // for 25138 frames.
    plan.frames = notesEnd(rate) + uint64_t(rate * 0.1);
    return plan;
}

RenderPlan untilSilentPlan(double rate, uint64_t from, double tail) {
    RenderPlan plan;
    plan.frames = from;
    plan.quietFrames = uint64_t(rate * 0.5);
    // The limit counts from the start of the render, not from `from`: at 44100 Hz with a tail of
    // 10 s it is `from` + 441000. A tail of 0 makes it equal to `frames`, and the render then
    // stops there without waiting for silence.
    plan.most = from + uint64_t(rate * tail);
    return plan;
}

}  // namespace render::check
