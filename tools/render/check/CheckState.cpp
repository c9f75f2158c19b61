// The checks of what an instance keeps: beside another instance, across a suspend, through its
// saved state, and what parameters set from another thread or beyond their range do to it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Checks.h"

namespace render::check {

namespace {

// Renders the same notes around some event and looks at what the instance kept. The checks of
// instances, suspend and saved state compare whole takes with compareTakes(), while the two that
// set parameters ask less: that the renders succeed and, for the range check, that the sound comes
// back. settable() and within() choose parameters and turn fractions into values for them, and
// loadSaved() hands a saved state back in the form its format needs. This rate serves both the
// renders and the texts that turn frames into seconds, so the two must stay the same.
constexpr double kRate = 44100.0;

// When compareTakes() gives a shape text, that stands alone; otherwise frame 22050 reads as half a
// second, and channel 0 as channel 1.
std::string whereItDiffers(const Difference& d) {
    if (!d.shape.empty()) return d.shape;
    return "from frame " + std::to_string(d.frame) + " (" + secondsText(double(d.frame) / kRate) +
           "), channel " + std::to_string(d.channel + 1) + ", by up to " + levelText(d.largest);
}

// The parameters a check may set: the host's own left out, and those whose range has ends.
std::vector<ParameterSlot> settable(Instrument& instrument) {
    std::vector<ParameterSlot> slots;
    for (int p = 0; p < instrument.parameterCount(); ++p) {
        ParameterSlot slot;
        // Finite, ordered ends let within() work out a real value. Equal ends are let in, so a
        // caller that divides by the range must test for zero.
        if (instrument.parameterAt(p, slot) && std::isfinite(slot.minimum) &&
            std::isfinite(slot.maximum) && slot.minimum <= slot.maximum)
            slots.push_back(slot);
    }
    return slots;
}

// The fraction is not clamped, which checkParameterRange() relies on: for a range of 20 to 100,
// 0.25 gives 40, 2.0 gives 180 and -1.0 gives -60.
float within(const ParameterSlot& slot, double fraction) {
    return float(slot.minimum + (slot.maximum - slot.minimum) * fraction);
}

bool isLv2(Instrument& instrument) {
    return std::string(instrument.facts().format) == "LV2";
}

// A folder that goes with this object, for an LV2 state's files.
struct ScratchFolder {
    // Empty until make() succeeds, which tells the destructor that there is nothing to remove.
    std::string path;
    bool make(std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
        std::string pattern = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") +
                              "/corvane-check-state-XXXXXX";
        // mkdtemp() writes the name it chose over the X's, so it needs the string's own writable
        // buffer.
        if (mkdtemp(&pattern[0]) == nullptr) {
            error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
            return false;
        }
        path = pattern;
        return true;
    }
    // rmdir() removes only an empty folder, so a file missing from `files` would keep the folder
    // on disk.
    ~ScratchFolder() {
        if (path.empty()) return;
        for (const std::string& f : files) unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    // Names within `path`, not whole paths.
    std::vector<std::string> files;
};

// Loads back what savePreset() gave: a VST 2.4 program's bytes, an LV2 state's folder.
bool loadSaved(Instrument& instrument, const std::vector<PresetFile>& saved, std::string& error) {
    if (!isLv2(instrument)) {
        // The bytes of one program go straight to loadPreset(), with no file between.
        if (saved.size() != 1) {
            error = "the saved state is not one program";
            return false;
        }
        return instrument.loadPreset(saved[0].bytes, "", error);
    }
    // Lives until this function returns, so the files are there during loadPreset() and gone when
    // the caller goes on.
    ScratchFolder folder;
    if (!folder.make(error)) return false;
    for (const PresetFile& f : saved) {
        // Only plain names are taken, so that every file lands directly in the folder, where the
        // destructor finds it: "a/b", "../a" and ".a" are all refused.
        if (f.name.empty() || f.name.find('/') != std::string::npos || f.name[0] == '.') {
            error = "the saved state names a file " + f.name;
            return false;
        }
        const std::string path = folder.path + "/" + f.name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            error = "cannot write " + path;
            return false;
        }
        // Listed before the write, so that a file left half written is removed too.
        folder.files.push_back(f.name);
        const bool written = std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
        // fclose() stands first so that it runs even after a short write; it can also be the first
        // to report a failure, when buffered bytes are flushed.
        if (std::fclose(out) != 0 || !written) {
            error = "cannot write " + path;
            return false;
        }
    }
    return instrument.loadPreset("", folder.path, error);
}

}  // namespace

// One renderPair() call renders both with the same notes while both are open, so state that they
// share can show as a difference.
TestOutcome checkInstances(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    std::unique_ptr<Instrument> b = newInstance(c, float(kRate), 512, error);
    if (!b) return fail("a second instance cannot be made: " + error);
    Take first, second;
    if (!renderPair(*a, *b, keyboardNotes(kRate), notesPlan(kRate), first, second, error))
        return fail(error);
    const Difference d = compareTakes(first, second);
    if (d.same) return pass("the same to the bit");
    return fail("a second instance renders differently " + whereItDiffers(d));
}

// Only a failed call or silence after the resume is a failure. A difference passes, and the second
// half finds out whether it comes from sound still ringing or from other state.
TestOutcome checkSuspendResume(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    Take first, again;
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), first, error)) return fail(error);
    a->stop();
    a->start();
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), again, error)) return fail(error);
    // A plug-in that was silent to begin with is not blamed for silence here.
    if (peakOf(first) >= kSilentLevel && peakOf(again) < kSilentLevel)
        return fail("silent after a suspend and resume");
    const Difference d = compareTakes(first, again);
    if (d.same) return pass("renders as it did new");
    // What it keeps: its sound only, when it renders as new once that has died away.
    c.step("after its sound died away");
    // A new instance, since the first already carries two takes and a suspend; its own first take
    // is the reference.
    std::unique_ptr<Instrument> b = newInstance(c, float(kRate), 512, error);
    if (!b) return fail("a second instance cannot be made: " + error);
    Take fresh, later;
    if (!renderTake(*b, keyboardNotes(kRate), notesPlan(kRate), fresh, error) ||
        !drain(*b, 30.0, error))
        return fail(error);
    b->stop();
    b->start();
    if (!renderTake(*b, keyboardNotes(kRate), notesPlan(kRate), later, error)) return fail(error);
    const Difference e = compareTakes(fresh, later);
    if (e.same)
        return pass(
            "keeps its sound across a suspend (the notes go on after the resume); once "
            "they have died away it renders as new");
    return pass(
        "keeps state across a suspend beyond its sound: even after it died away, it "
        "renders differently " +
        whereItDiffers(e));
}

// Takes a reference, saves, moves the parameters away, loads and renders again; anything but the
// same bits is a failure.
TestOutcome checkStateRoundTrip(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    // Both takes compared come after a render whose sound has died away, and a suspend and
    // resume, so that what a first render or a suspend does is no finding here.
    Take first, before, after;
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), first, error) ||
        !drain(*a, 30.0, error))
        return fail(error);
    a->stop();
    a->start();
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), before, error) ||
        !drain(*a, 30.0, error))
        return fail(error);
    // It stays stopped through the save, the parameter moves and the load, until the start()
    // before the last take.
    a->stop();
    c.step("saving its state");
    std::vector<PresetFile> saved;
    if (!a->savePreset(saved, error)) return fail("its state cannot be saved: " + error);
    // Every parameter elsewhere, so that only the state loaded back can bring the sound back.
    const std::vector<ParameterSlot> slots = settable(*a);
    for (const ParameterSlot& s : slots) {
        const double now = double(a->parameterValue(s.index));
        // A range with equal ends would divide by zero, so its fraction is taken as 0.
        const double fraction =
            s.maximum > s.minimum ? (now - s.minimum) / (s.maximum - s.minimum) : 0.0;
        // The step goes towards the farther end, so a value inside its range stays inside: 0.2
        // goes to 0.57 and 0.9 to 0.53.
        a->setParameterAt(s.index, within(s, fraction < 0.5 ? fraction + 0.37 : fraction - 0.37));
    }
    c.step("loading its state back");
    if (!loadSaved(*a, saved, error)) return fail("its saved state cannot be loaded: " + error);
    a->start();
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), after, error)) return fail(error);
    const Difference d = compareTakes(before, after);
    if (d.same) return pass("the same to the bit");
    return fail("its state saved and loaded back, it renders differently " + whereItDiffers(d));
}

// The take itself is not judged: the check passes when the render succeeds while the other thread
// changes parameters.
TestOutcome checkParameterThread(CheckContext& c) {
    std::string error;
    // Small blocks make many borders for changes to fall on: 44100 frames make about 690 blocks of
    // 64.
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), 64, error);
    if (!a) return fail("an instance cannot be made: " + error);
    const std::vector<ParameterSlot> slots = settable(*a);
    if (slots.empty()) return notApplicable("no parameters");
    // An LV2 host changes a control between two run() calls: the other thread's values wait
    // in atomics for the render's thread to apply them.
    const bool queued = isLv2(*a);
    const std::size_t n = slots.size();
    // One place for each parameter, with NaN for "nothing waiting". A newer value replaces one not
    // yet taken, so only the latest is applied.
    std::unique_ptr<std::atomic<float>[]> pending(new std::atomic<float>[n]);
    for (std::size_t i = 0; i < n; ++i)
        pending[i].store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> changes{0};
    Instrument& instrument = *a;
    std::thread changer([&] {
        // The fixed start gives the same run of parameters and values every time; only their
        // timing against the blocks varies.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        while (!done.load(std::memory_order_relaxed)) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Taken from the high bits, since the low bits of such a generator repeat after short
            // periods.
            const std::size_t i = std::size_t((state >> 33) % n);
            // The shift leaves 24 bits, so the fraction runs from 0 to just below 1 and the value
            // stays in its range.
            const float value = within(slots[i], double(state >> 40) / double(1ull << 24));
            if (queued)
                pending[i].store(value, std::memory_order_relaxed);
            else
                instrument.setParameterAt(slots[i].index, value);
            // Counts changes made, including queued ones that were replaced before a block took
            // them.
            changes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    uint64_t blocks = 0;
    RenderPlan plan;
    plan.frames = uint64_t(kRate);
    uint64_t seen = 0;
    plan.beforeBlock = [&](uint64_t) {
        ++blocks;
        // Each block waits for a change made since the one before (a little while at most), so
        // that the changes run beside the blocks however fast these are.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        // The time limit keeps a stalled changer from hanging the render: at 20 ms a block, 690
        // blocks wait about 14 s at worst.
        while (changes.load(std::memory_order_relaxed) == seen &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        seen = changes.load(std::memory_order_relaxed);
        if (!queued) return;
        for (std::size_t i = 0; i < n; ++i) {
            // Taking the value and marking the place empty is one step; a load and then a store
            // could wipe out a value that arrived between them.
            const float v = pending[i].exchange(std::numeric_limits<float>::quiet_NaN(),
                                                std::memory_order_relaxed);
            if (!std::isnan(v)) instrument.setParameterAt(slots[i].index, v);
        }
    };
    std::vector<TimedEvent> events = keyboardNotes(kRate);
    // The notes once more, 22050 frames later. The loop runs over a fresh list because push_back()
    // on the list being walked could invalidate its iterators.
    for (TimedEvent e : keyboardNotes(kRate)) {
        e.frame += uint64_t(kRate * 0.5);
        events.push_back(e);
    }
    Take take;
    const bool rendered = renderTake(*a, events, plan, take, error);
    // The thread is stopped and joined before the result is looked at: returning with it still
    // joinable would end the program, and it uses locals of this function.
    done.store(true);
    changer.join();
    if (!rendered) return fail(error);
    return pass(std::to_string(changes.load()) + " changes from another thread during " +
                std::to_string(blocks) + " blocks");
}

// Values beyond a range may be clamped or kept as they are; what counts is that they read back
// finite, that the renders succeed and that the sound returns.
TestOutcome checkParameterRange(CheckContext& c) {
    std::string error;
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), 512, error);
    if (!a) return fail("an instance cannot be made: " + error);
    const std::vector<ParameterSlot> slots = settable(*a);
    if (slots.empty()) return notApplicable("no parameters");
    const bool vst = !isLv2(*a);
    std::vector<float> kept;
    // In the order of `slots`, as the values are put back by position.
    for (const ParameterSlot& s : slots) kept.push_back(a->parameterValue(s.index));
    Take first;
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), first, error)) return fail(error);
    a->stop();

    // Fractions of each range: its ends, inside it, and beyond either end.
    const double fractions[] = {0.0, 0.5, 1.0, -1.0, 2.0, -0.25, 1.25, 1e6, -1e6};
    std::string problem;
    if (vst)
        for (const ParameterSlot& s : slots)
            for (double f : fractions) {
                const float value = within(s, f);
                a->setParameterAt(s.index, value);
                const float reported = a->parameterValue(s.index);
                // The first finding is kept while the sweep goes on, and it is reported before any
                // render with such values.
                if (!std::isfinite(reported) && problem.empty()) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%g", double(value));
                    problem = "parameter " + std::to_string(s.index) + " (" + s.name +
                              ") reports a value that is not a number once set to " + text;
                }
            }
    if (!problem.empty()) return fail(problem);
    // Every parameter at once at each end and beyond it, a few blocks of notes each.
    for (double f : {0.0, 1.0, -1.0, 2.0}) {
        char step[48];
        std::snprintf(step, sizeof step, "every parameter at %g of its range", f);
        c.step(step);
        for (const ParameterSlot& s : slots) a->setParameterAt(s.index, within(s, f));
        RenderPlan plan;
        // 8820 frames, which is 18 blocks of 512 with the last one cut short.
        plan.frames = uint64_t(kRate * 0.2);
        Take take;
        if (!renderTake(*a, keyboardNotes(kRate), plan, take, error)) return fail(error);
        a->stop();
    }
    c.step("every parameter put back");
    for (std::size_t i = 0; i < slots.size(); ++i) a->setParameterAt(slots[i].index, kept[i]);
    a->start();
    Take last;
    if (!renderTake(*a, keyboardNotes(kRate), notesPlan(kRate), last, error)) return fail(error);
    // A changed sound passes; only silence where the first take could be heard is a failure.
    if (peakOf(first) >= kSilentLevel && peakOf(last) < kSilentLevel)
        return fail("silent once its parameters are put back after values beyond their range");
    return pass(std::to_string(slots.size()) + " parameters at their ends and beyond");
}

}  // namespace render::check
