// The checks of a plug-in's life and description: loading, opening, its identity, its
// parameters and its programs.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Checks.h"

namespace render::check {

namespace {

// Takes a plug-in through loading, opening and closing, and holds what it says of itself against
// plain limits. The load check opens and drops c.library itself and leaves it empty when it
// passes; the other checks get their instances from newInstance(), and these close when the check
// returns. The checks of identity, parameters and programs gather findings in Problems and go on,
// so that one bad item doesn't hide the rest. A step that later ones depend on, such as making an
// instance, ends its check at once.
constexpr int kLoads = 8;
constexpr int kOpens = 8;
// With 200 programs, 0 to 127 are tried and the result says "the first 128 of 200 programs".
constexpr int kMostPrograms = 128;
// checkParameters() writes "5 values each" as fixed text, so a change in the number of values here
// needs that text changed too.
constexpr float kTextValues[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

// The test on n % 100 catches the teens: 21 gives "21st", but 11 gives "11th" and 112 gives
// "112th".
std::string ordinal(int n) {
    return std::to_string(n) + (n % 10 == 1 && n % 100 != 11   ? "st"
                                : n % 10 == 2 && n % 100 != 12 ? "nd"
                                : n % 10 == 3 && n % 100 != 13 ? "rd"
                                                               : "th");
}

// The problems a check found: the first in words, the rest counted.
struct Problems {
    // Means something only once count is above 0.
    std::string first;
    int count = 0;
    void add(const std::string& what) {
        // The old count is compared, so only the first call stores its text; later ones just raise
        // the count.
        if (count++ == 0) first = what;
    }
    // Three problems give the first one's text and " (and 2 more)"; `passed` is used only when
    // there were none.
    TestOutcome outcome(const std::string& passed) const {
        if (count == 0) return pass(passed);
        return fail(first + (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : ""));
    }
};

// "1 program", "2 programs"
std::string counted(int n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string parameterTitle(int index, const std::string& name) {
    return "parameter " + std::to_string(index) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

// The library the context holds is dropped first, so that the first round starts with a load of
// its own like the others.
TestOutcome checkLoadUnload(CheckContext& c) {
    c.library.reset();
    for (int i = 1; i <= kLoads; ++i) {
        c.step("the " + ordinal(i) + " load");
        std::string error;
        c.library = openLibrary(c.plugin, c.settings, error);
        // instantiate() is called only on a library that opened; either failure ends in the null
        // instance tested below, with `error` from the call that failed.
        std::unique_ptr<Instrument> instance =
            c.library ? c.library->instantiate(c.settings, error) : nullptr;
        if (!instance) return fail("the " + ordinal(i) + " load failed: " + error);
        // The instance must go before its library: closing it runs the plug-in's code, which has
        // to be loaded still.
        instance.reset();
        c.library.reset();
    }
    return pass("loaded, opened, closed and unloaded " + std::to_string(kLoads) + " times");
}

TestOutcome checkOpenClose(CheckContext& c) {
    for (int i = 1; i <= kOpens; ++i) {
        c.step("the " + ordinal(i) + " instance");
        std::string error;
        std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, 512, error);
        if (!a) return fail("the " + ordinal(i) + " instance cannot be made: " + error);
        a->start();
        a->stop();
        a->start();
        Take take;
        RenderPlan one;
        // As long as the block the instance was opened with, and with no events: one block is
        // enough to show that it runs after the stop and start.
        one.frames = 512;
        if (!renderTake(*a, {}, one, take, error)) return fail(error);
        a->stop();
        // Rounds 2, 4, 6 and 8 open a second instance; in the odd rounds the first closes alone at
        // the end of the loop's body.
        if (i % 2 == 0) {
            // Two open at once, closed in the order they were opened.
            std::unique_ptr<Instrument> b = newInstance(c, 44100.0f, 512, error);
            if (!b) return fail("a second instance beside the first cannot be made: " + error);
            // Without this the inner scope would close b first, the reverse of the order wanted.
            a.reset();
        }
    }
    return pass(std::to_string(kOpens) + " instances opened, resumed, suspended and closed");
}

// Both instances are open together while their facts are compared, and each fact that differs is a
// problem of its own.
TestOutcome checkIdentity(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    std::unique_ptr<Instrument> b = newInstance(c, 44100.0f, 512, error);
    if (!b) return fail("a second instance cannot be made: " + error);
    const InstrumentFacts f = a->facts(), g = b->facts();
    const bool vst = std::string(f.format) == "VST 2.4";
    Problems problems;
    if (f.name.empty()) problems.add("it reports no name");
    if (vst && f.uniqueId == 0) problems.add("its unique id is 0");
    // No inputs is fine for an instrument, no outputs is not; 4096 channels still pass, 4097 do
    // not.
    if (f.numOutputs < 1 || f.numOutputs > 4096)
        problems.add("it reports " + std::to_string(f.numOutputs) + " outputs");
    if (f.numInputs < 0 || f.numInputs > 4096)
        problems.add("it reports " + std::to_string(f.numInputs) + " inputs");
    if (f.numParams < 0) problems.add("it reports a negative count of parameters");
    if (f.numPrograms < 0) problems.add("it reports a negative count of programs");
    auto differs = [&](const char* what, bool same) {
        if (!same) problems.add("a second instance reports another " + std::string(what));
    };
    differs("name", f.name == g.name);
    differs("id", f.uniqueId == g.uniqueId && f.idText == g.idText);
    differs("version", f.version == g.version && f.versionText == g.versionText);
    differs("count of channels", f.numInputs == g.numInputs && f.numOutputs == g.numOutputs);
    differs("count of parameters", f.numParams == g.numParams);
    differs("count of programs", f.numPrograms == g.numPrograms);
    differs("answer to whether it takes MIDI", f.takesMidi == g.takesMidi);
    const std::string id = vst ? "id '" + f.idText + "'" : f.idText;
    return problems.outcome(
        f.name + ", " + id + ", version " + f.versionText + ", " + std::to_string(f.numInputs) +
        " in, " + std::to_string(f.numOutputs) + " out, " + counted(f.numParams, "parameter") +
        ", " + counted(f.numPrograms, "program") + (f.takesMidi ? "" : ", takes no MIDI"));
}

// VST 2.4 parameters are moved through kTextValues and put back; those of the other format are
// only read, their initial value held against their own range.
TestOutcome checkParameters(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    const bool vst = std::string(a->facts().format) == "VST 2.4";
    const int count = a->parameterCount();
    if (count == 0) return notApplicable("no parameters");
    Problems problems;
    int checked = 0, nameless = 0;
    for (int p = 0; p < count; ++p) {
        ParameterSlot slot;
        // p is the place in the list and serves for the titles; reads and writes go through
        // slot.index, which need not be the same number.
        if (!a->parameterAt(p, slot)) continue;  // the host's own
        ++checked;
        c.step(parameterTitle(p, slot.name));
        const std::string title = parameterTitle(p, slot.name);
        // A host shows a parameter without a name by its number: noted, not failed.
        bool named = true;
        auto look = [&](const char* when) {
            const ParameterTexts t = a->parameterTexts(slot.index);
            // One empty name at any value settles it, so a parameter adds at most one to
            // `nameless`.
            named = named && !t.name.empty();
            if (t.overran) problems.add(title + ": a text left no end in 256 bytes" + when);
        };
        if (!vst) {
            look("");
            const double value = double(a->parameterValue(slot.index));
            // Swapped ends are tested first, as no value could lie between them. The negated
            // comparison also catches a NaN value, which fails both of its halves.
            if (slot.minimum > slot.maximum)
                problems.add(title + ": its minimum lies above its maximum");
            else if (!(value >= slot.minimum && value <= slot.maximum))
                problems.add(title + ": its initial value lies outside its range");
            nameless += named ? 0 : 1;
            continue;
        }
        const float kept = a->parameterValue(slot.index);
        for (float v : kTextValues) {
            a->setParameterAt(slot.index, v);
            char when[32];
            std::snprintf(when, sizeof when, " at %g", double(v));
            look(when);
            if (!std::isfinite(a->parameterValue(slot.index)))
                problems.add(title + " reports a value that is not a number" + when);
        }
        // Put back, so that the next parameter is tried with this one where it was.
        a->setParameterAt(slot.index, kept);
        nameless += named ? 0 : 1;
    }
    return problems.outcome(
        counted(checked, "parameter") + (vst ? ", their texts at 5 values each" : "") +
        (nameless > 0 ? "; " + std::to_string(nameless) + " without a name" : ""));
}

TestOutcome checkPrograms(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    const int count = a->facts().numPrograms;
    if (count <= 0) return notApplicable("no programs");
    const int tried = count < kMostPrograms ? count : kMostPrograms;
    Problems problems;
    for (int p = 0; p < tried; ++p) {
        c.step("program " + std::to_string(p));
        bool overran = false;
        // Called for its overran flag; the name itself is not used.
        a->programName(p, overran);
        if (overran) problems.add("program " + std::to_string(p) + ": its name left no end");
        if (!a->selectProgram(p, error)) {
            problems.add("program " + std::to_string(p) + " cannot be selected: " + error);
            // After a failed selection the current program would say nothing about this one.
            continue;
        }
        const int now = a->currentProgram();
        // A negative number is let pass; a finding is, say, program 0 current after 5 was
        // selected.
        if (now >= 0 && now != p)
            problems.add("selecting program " + std::to_string(p) + " leaves program " +
                         std::to_string(now) + " current");
    }
    return problems.outcome(
        (tried < count ? "the first " + std::to_string(tried) + " of " : std::string()) +
        counted(count, "program") + " selected and named");
}

}  // namespace render::check
