// The example rack of the README on the example arrangement: avldrums and Corvane's patches,
// each stem sounding in the bars its part plays and silent in those where it rests, and the
// stems adding up to the mix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace tooltest {
namespace {

constexpr int64_t kBar = 88200;  // 4/4 at 120 beats a minute, 44.1 kHz

// The largest magnitude of a stereo file in bar `bar` (from 0).
float barPeak(const Wav& w, int bar) {
    float peak = 0.0f;
    for (int64_t k = bar * kBar; k < (bar + 1) * kBar && k < w.frames; ++k)
        for (int c = 0; c < w.channels; ++c) peak = std::max(peak, std::fabs(w.at(k, c)));
    return peak;
}

TEST_F(ToolTest, ExampleRackPlaysEachPartInItsBarsAndAddsUpToTheMix) {
    if (access("/usr/lib/lv2/avldrums.lv2/manifest.ttl", R_OK) != 0)
        GTEST_SKIP() << "avldrums.lv2 is not installed";
    // The rack as committed, its Corvane the one of this build.
    namespace fs = std::filesystem;
    fs::copy(std::string(CORVANE_SOURCE_DIR) + "/examples/racks", path("racks"),
             fs::copy_options::recursive);
    std::string rack = readFile(path("racks/general-midi.json"));
    for (std::size_t at; (at = rack.find("../../build/bin/Corvane.so")) != std::string::npos;)
        rack.replace(at, 26, CORVANE_PLUGIN_PATH);
    writeFile(path("racks/general-midi.json"), rack);
    const ToolRun r = run({std::string(CORVANE_SOURCE_DIR) + "/examples/arrangement.mid", "mix.wav",
                           "--rack", "racks/general-midi.json", "--stems", "stems", "--quiet"},
                          {"HOME=" + home, "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Bars from 0 where each part rests, past the first such bar after it played (a release
    // may ring into it).
    const std::map<std::string, std::vector<int>> rests = {{"drums", {0, 1, 2, 13, 14}},
                                                           {"bass", {0, 1, 2, 3, 13, 14, 15}},
                                                           {"keys", {0, 1}},
                                                           {"pad", {5, 6, 7}},
                                                           {"lead", {0, 1, 2, 3, 4, 5, 6, 7}}};
    const Wav mix = readWav(path("mix.wav"));
    std::vector<float> total(mix.samples.size(), 0.0f);
    bool first = true;
    for (const char* name : {"drums", "bass", "keys", "pad", "lead", "other"}) {
        SCOPED_TRACE(name);
        const Wav stem = readWav(path(std::string("stems/") + name + ".wav"));
        ASSERT_EQ(stem.frames, mix.frames);
        ASSERT_EQ(stem.channels, 2);
        for (std::size_t i = 0; i < stem.samples.size(); ++i)
            total[i] = first ? stem.samples[i] : total[i] + stem.samples[i];
        first = false;
        const float floor = 3.2e-5f;  // -90 dBFS
        if (std::string(name) == "other") {
            for (int bar = 0; bar < 20; ++bar) EXPECT_LT(barPeak(stem, bar), floor) << bar;
            continue;
        }
        for (int bar : rests.at(name)) EXPECT_LT(barPeak(stem, bar), floor) << "bar " << bar;
        EXPECT_GT(barPeak(stem, 9), 0.01f) << "the part plays in bar 10";
    }
    EXPECT_TRUE(total == mix.samples) << "the stems in the rack's order add up to the mix";
}

}  // namespace
}  // namespace tooltest
