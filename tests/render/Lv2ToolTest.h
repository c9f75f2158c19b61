// What the LV2 tests of the tool share: the tool run with LV2_PATH at the test bundle, the
// build's Corvane.lv2 and the system's bundles, and the checks of a render's length and of a
// range in a message.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace tooltest {

inline const std::string kCorvaneUri = "urn:ostreva:corvane";
inline const std::string kMisbehavingUri = "urn:corvane:test:misbehaving";
// In the order lilv searches them: ours first, so that an installed copy never answers.
inline const std::string kLv2Path =
    std::string(LV2_FIXTURE_DIR) + ":" + CORVANE_LV2_DIR + ":" + SYSTEM_LV2_DIR;

class Lv2Tool : public ToolTest {
  protected:
    // Plug-ins that keep settings keep them in the test's own home.
    ToolRun lv2(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
        env.insert(env.end(),
                   {"LV2_PATH=" + kLv2Path, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                    "XDG_DATA_HOME=" + home + "/.local/share"});
        return run(args, env);
    }
};

// Whether `text` holds the range "0 to MAX" as the tool writes one, with or without decimals
// ("0.000 to 2.000").
inline bool hasRangeZeroTo(const std::string& text, const std::string& max) {
    auto number = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    // A number is `whole` with nothing after it but a point and zeros.
    auto is = [](const std::string& n, const std::string& whole) {
        if (n.compare(0, whole.size(), whole) != 0) return false;
        const std::string rest = n.substr(whole.size());
        return rest.empty() ||
               (rest[0] == '.' && rest.find_first_not_of('0', 1) == std::string::npos);
    };
    for (std::size_t at = text.find(" to "); at != std::string::npos;
         at = text.find(" to ", at + 1)) {
        std::size_t from = at, to = at + 4;
        while (from > 0 && number(text[from - 1])) --from;
        while (to < text.size() && number(text[to])) ++to;
        if (is(text.substr(from, at - from), "0") && is(text.substr(at + 4, to - at - 4), max))
            return true;
    }
    return false;
}

// The frames just before `end` where every channel stays below -96 dBFS.
inline int64_t quietRunBefore(const Wav& wav, int64_t end) {
    constexpr float kQuietLevel = 1.5848931924611134e-05f;
    int64_t run = 0;
    for (int64_t k = end - 1; k >= 0; --k, ++run)
        for (int c = 0; c < wav.channels; ++c)
            if (!(std::fabs(wav.at(k, c)) < kQuietLevel)) return run;
    return run;
}

// The song, then the tail: up to its limit, or to the frame that ends half a second of quiet
// (the song's end itself when the quiet began within the song).
inline void expectTailRule(const Wav& wav, int64_t songFrames, int64_t tailLimit) {
    const int64_t halfSecond = wav.rate / 2;
    EXPECT_GE(wav.frames, songFrames);
    EXPECT_LE(wav.frames, songFrames + tailLimit);
    if (wav.frames >= songFrames + tailLimit) return;
    const int64_t quiet = quietRunBefore(wav, wav.frames);
    if (wav.frames == songFrames)
        EXPECT_GE(quiet, halfSecond);
    else
        EXPECT_EQ(quiet, halfSecond) << "the render went on after half a second of quiet";
}

}  // namespace tooltest
