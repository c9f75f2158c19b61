// Values a host should never send (NaN, infinities, huge numbers) for any parameter: while they
// are set, only finite, normal or zero samples leave the plug-in; once they are gone and the
// voices have ended, the instrument plays exactly as a new instance given the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "CorvanePlugin.h"
#include "LaneRenderer.h"
#include "TestHost.h"

namespace testhost {
namespace {

using corvane::CorvanePlugin;
using corvane::LaneRenderer;
using Path = LaneRenderer::Path;

// Sizes the list of good values and bounds every parameter loop, so indices run from 0 to 10.
constexpr int kParameters = 11;
constexpr int kBlock = 64;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

CorvanePlugin& instance(Plugin& plugin) {
    return *static_cast<CorvanePlugin*>(plugin.effect()->object);
}

struct BadCase {
    std::string name;
    std::vector<std::pair<int, float>> values;  // parameter index, value
};

// Builds 61 cases: each of the 11 parameters alone with each of the five bad values (55), all
// eleven at once with each value (5), and one mix. The names go into the failure trace.
std::vector<BadCase> badCases() {
    const std::vector<std::pair<const char*, float>> bad{
        {"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"1e30", 1e30f}, {"-1e30", -1e30f}};
    std::vector<BadCase> cases;
    for (int p = 0; p < kParameters; ++p)
        for (const auto& [name, value] : bad)
            cases.push_back({"parameter " + std::to_string(p) + " = " + name, {{p, value}}});
    for (const auto& [name, value] : bad) {
        BadCase all{std::string("all eleven = ") + name, {}};
        for (int p = 0; p < kParameters; ++p) all.values.push_back({p, value});
        cases.push_back(all);
    }
    BadCase mix{"a mix", {}};
    // The index modulo 5 cycles through the bad values: parameter 0 gets NaN, 1 gets +inf, 4 gets
    // -1e30, 5 gets NaN again.
    for (int p = 0; p < kParameters; ++p) mix.values.push_back({p, bad[std::size_t(p) % 5].second});
    cases.push_back(mix);
    return cases;
}

::testing::AssertionResult finiteNormalOrZero(const std::vector<float>& block) {
    // Zero of either sign passes the first comparison. NaN compares unequal to zero, so it goes on
    // to fpclassify and fails there, as infinities and subnormals do.
    for (std::size_t k = 0; k < block.size(); ++k)
        if (block[k] != 0.0f && std::fpclassify(block[k]) != FP_NORMAL)
            return ::testing::AssertionFailure() << "sample " << k << " is " << block[k];
    return ::testing::AssertionSuccess();
}

bool allIdle(Plugin& plugin) {
    for (int v = 0; v < 16; ++v)
        if (instance(plugin).voice(v).isActive()) return false;
    return true;
}

enum class When { BeforeTheFirstNote, WhileNotesSound };

class Recovery : public ::testing::TestWithParam<std::tuple<When, Path>> {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so a path the processor lacks is
        // reported as skipped and not tested under a wrong name.
        path = std::get<1>(GetParam());
        if (path == Path::Wide && !LaneRenderer::wideSupported())
            GTEST_SKIP() << "no AVX2 and FMA here";
        if (path == Path::Widest && !LaneRenderer::widestSupported())
            GTEST_SKIP() << "no AVX-512 here";
    }

    void start(Plugin& plugin) {
        instance(plugin).setRenderPath(path);
        plugin.prepare(44100.0f, kBlock);
    }

    // Renders blocks, requiring only finite, normal or zero samples on both outputs.
    void renderChecked(Plugin& plugin, int blocks) {
        // A failed ASSERT returns from this helper only; the test is marked as failed, but the
        // caller carries on with its next step.
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> right;
            const std::vector<float> left = plugin.render(kBlock, &right);
            ASSERT_TRUE(finiteNormalOrZero(left)) << "block " << b;
            ASSERT_TRUE(finiteNormalOrZero(right)) << "block " << b;
        }
    }

    Path path = Path::Reference;
};

// The offsets cover the first sample of a 64-sample block (0), its inside (17, 40) and its last
// sample (63); the velocities include both ends of the note-on range, 1 and 127.
const std::vector<Midi> kChordOn{
    {0x90, 48, 100, 0}, {0x90, 60, 127, 17}, {0x90, 67, 64, 40}, {0x90, 91, 1, 63}};
const std::vector<Midi> kChordOff{{0x80, 48, 0}, {0x80, 60, 0}, {0x80, 67, 0}, {0x80, 91, 0}};

// A note after a settled silence, as both instances play it; the note starts at sample
// kPhraseStart.
constexpr std::size_t kPhraseStart = 5;
// Discards 300 blocks (19200 samples) first, then keeps 120 blocks of the left output, 7680
// samples. The note-offs go out before block 60, so the result holds attack, sustain and release.
// Both sides of the comparison must come through here to line up sample by sample.
std::vector<float> phrase(Plugin& plugin) {
    for (int b = 0; b < 300; ++b) plugin.render(kBlock);
    std::vector<float> out;
    plugin.send({{0x90, 62, 90, int(kPhraseStart)}, {0x90, 74, 30, 33}});
    for (int b = 0; b < 120; ++b) {
        if (b == 60) plugin.send({{0x80, 62, 0}, {0x80, 74, 0}});
        const std::vector<float> block = plugin.render(kBlock);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST_P(Recovery, BadValuesLeaveNothingBehind) {
    const When when = std::get<0>(GetParam());
    Host host;
    // The values to restore later are read from an untouched instance, so they are the ones the
    // reference plays with.
    std::vector<float> good(kParameters);
    {
        Plugin fresh;
        for (int p = 0; p < kParameters; ++p) good[std::size_t(p)] = fresh.getParameter(p);
    }
    Plugin reference;
    start(reference);
    // Rendered once and compared with every case, which relies on equal input giving equal output
    // bits.
    const std::vector<float> expected = phrase(reference);

    for (const BadCase& bad : badCases()) {
        SCOPED_TRACE(bad.name);
        // A new instance for each case, so a failure can only come from the values named in the
        // trace.
        Plugin plugin;
        start(plugin);
        const auto setBad = [&] {
            for (const auto& [index, value] : bad.values) plugin.setParameter(index, value);
        };
        if (when == When::BeforeTheFirstNote) setBad();
        renderChecked(plugin, 3);
        plugin.send(kChordOn);
        renderChecked(plugin, 12);
        if (when == When::WhileNotesSound) setBad();
        renderChecked(plugin, 20);
        // The bad values are still set here, so the releases run under them too.
        plugin.send(kChordOff);
        renderChecked(plugin, 20);
        // Values are stored as sent.
        for (const auto& [index, value] : bad.values) {
            // Compared as bytes because NaN is unequal to itself.
            const float stored = plugin.getParameter(index);
            EXPECT_TRUE(std::memcmp(&stored, &value, sizeof value) == 0) << index;
        }

        for (int p = 0; p < kParameters; ++p) plugin.setParameter(p, good[std::size_t(p)]);
        // Waits at most 4000 blocks, about 5.8 seconds at 44100 Hz, for the voices to end, and
        // still checks each block on the way.
        for (int b = 0; b < 4000 && !allIdle(plugin); ++b) renderChecked(plugin, 1);
        ASSERT_TRUE(allIdle(plugin)) << "a voice still sounds after the values came back";

        const std::vector<float> got = phrase(plugin);
        ASSERT_EQ(got.size(), expected.size());
        // Samples must match bit for bit, even in the sign of a zero. Only samples 0 to 4, before
        // the first note starts, may instead hold a residue below 1e-17; a NaN there fails both
        // conditions.
        for (std::size_t k = 0; k < got.size(); ++k)
            ASSERT_TRUE(std::memcmp(&got[k], &expected[k], sizeof(float)) == 0 ||
                        (k < kPhraseStart && std::fabs(got[k]) < 1e-17f))
                << "sample " << k << ": " << got[k] << " where a new instance gives "
                << expected[k];
    }
}

// Two moments times four paths give eight tests.
INSTANTIATE_TEST_SUITE_P(EveryParameterAndPath, Recovery,
                         ::testing::Combine(::testing::Values(When::BeforeTheFirstNote,
                                                              When::WhileNotesSound),
                                            ::testing::Values(Path::Reference, Path::Baseline,
                                                              Path::Wide, Path::Widest)),
                         [](const ::testing::TestParamInfo<Recovery::ParamType>& info) {
                             const char* when = std::get<0>(info.param) == When::BeforeTheFirstNote
                                                    ? "BeforeNotes"
                                                    : "WhileSounding";
                             const Path path = std::get<1>(info.param);
                             const char* name = path == Path::Reference  ? "Reference"
                                                : path == Path::Baseline ? "SSE2"
                                                : path == Path::Wide     ? "AVX2"
                                                                         : "AVX512";
                             // Gives names such as BeforeNotes_SSE2; GoogleTest needs them unique
                             // and made of letters, digits and underscores.
                             return std::string(when) + "_" + name;
                         });

}  // namespace
}  // namespace testhost
