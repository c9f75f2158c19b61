// The checks' material, their renders and what they measure of them.
#include "Take.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace render::check {

namespace {

constexpr int kNotes = 10;
constexpr uint8_t kKeys[kNotes] = {21, 33, 45, 57, 64, 69, 76, 84, 96, 108};
// Parallel to kKeys, index by index. The lowest value is 1 because a note-on with velocity 0 means
// a note-off in MIDI.
constexpr uint8_t kVelocities[kNotes] = {127, 100, 80, 64, 40, 20, 1, 110, 90, 70};
constexpr double kSpacing = 0.03, kHold = 0.2;

uint64_t frameAt(double seconds, double rate) {
    // Rounds to the nearest frame, since a product that lands just under a whole number would lose
    // a frame if it were cut off.
    return uint64_t(std::llround(seconds * rate));
}

bool finite(float x) {
    return std::isfinite(x);
}

// One render of several instances in step.
bool renderAll(const std::vector<Instrument*>& instruments, const std::vector<TimedEvent>& events,
               const RenderPlan& plan, const std::vector<Take*>& takes, std::string& error) {
    const std::size_t count = instruments.size();
    std::vector<std::vector<std::vector<float>>> buffers(count);
    std::vector<std::vector<float*>> pointers(count);
    for (std::size_t i = 0; i < count; ++i) {
        Instrument& in = *instruments[i];
        // Started before the outputs are counted, because the count that matters is the one the
        // instance has while it runs.
        if (!in.started()) in.start();
        const int outputs = in.outputCount();
        // Keeps a nonsensical count from sizing the buffers; 0 outputs would also leave nothing to
        // judge.
        if (outputs < 1 || outputs > 4096) {
            error = "the plug-in has " + std::to_string(outputs) + " outputs once resumed";
            return false;
        }
        const std::size_t block = std::size_t(in.settings().blockSize);
        buffers[i].assign(std::size_t(outputs), std::vector<float>(block));
        // The pointers stay valid because the buffers are not resized after this.
        for (auto& b : buffers[i]) pointers[i].push_back(b.data());
        takes[i]->channels.assign(std::size_t(outputs), {});
    }
    const Instrument& first = *instruments[0];
    const double rate = double(first.settings().sampleRate);
    const int32_t blockSize = first.settings().blockSize;
    std::vector<BlockEvent> blockEvents;
    blockEvents.reserve(256);
    std::size_t next = 0, turn = 0;
    uint64_t start = 0, quietRun = 0;
    // Going on past `frames` needs both a wanted length of silence and a limit beyond `frames`.
    const bool untilQuiet = plan.quietFrames > 0 && plan.most > plan.frames;
    for (;;) {
        // Tested only between blocks, so a render can pass `frames` or `most` by part of a block.
        // The quiet run also counts silence from before `frames`, so a take that has long been
        // silent by then stops at once.
        if (start >= plan.frames) {
            if (!untilQuiet || quietRun >= plan.quietFrames || start >= plan.most) break;
        }
        int32_t frames = plan.sizes.empty() ? blockSize : plan.sizes[turn++ % plan.sizes.size()];
        // The buffers hold blockSize frames, so a size of 0, a negative one or one too large falls
        // back to the full block.
        if (frames < 1 || frames > blockSize) frames = blockSize;
        if (plan.beforeBlock) plan.beforeBlock(start);
        blockEvents.clear();
        // `next` only moves forward, so each event is sent once, in the block that holds its
        // frame. With blocks of 512, the note at frame 1323 goes into the block starting at 1024
        // with offset 299. Events beyond the last block are not sent.
        for (; next < events.size() && events[next].frame < start + uint64_t(frames); ++next) {
            const TimedEvent& e = events[next];
            BlockEvent b{};
            b.offset = e.frame > start ? int32_t(e.frame - start) : 0;
            std::memcpy(b.bytes, e.bytes, 3);
            const uint8_t kind = e.bytes[0] & 0xF0;
            // Program change and channel pressure carry one data byte, the other channel messages
            // two.
            b.size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
            blockEvents.push_back(b);
        }
        BlockTime time;
        time.frame = start;
        time.sampleRate = rate;
        // 120 beats a minute are 2 quarters a second. At 2.5 s this gives 5 quarters, and the two
        // floors below give 4 for the quarter where the bar began and 1 for the bar, counted from
        // 0.
        const double quarters = double(start) / rate * 2.0;  // 120 beats a minute, 4/4
        time.position = {
            quarters, 120.0, std::floor(quarters / 4.0) * 4.0, std::floor(quarters / 4.0), 4, 4};
        time.first = start == 0;
        for (std::size_t i = 0; i < count; ++i) {
            instruments[i]->process(blockEvents, time, pointers[i].data(), frames, nullptr);
            // Copied after each block because the next one writes into the same buffers; only the
            // first `frames` samples belong to this block.
            for (std::size_t c = 0; c < buffers[i].size(); ++c)
                takes[i]->channels[c].insert(takes[i]->channels[c].end(), buffers[i][c].begin(),
                                             buffers[i][c].begin() + frames);
        }
        for (int32_t k = 0; k < frames; ++k) {
            bool loud = false;
            // Only the first instance decides when it is quiet. One loud output is enough to make
            // a frame loud and set the run back to 0.
            for (const auto& b : buffers[0]) {
                const float x = b[std::size_t(k)];
                loud = loud || (finite(x) && !(std::fabs(x) < kSilentLevel));
            }
            quietRun = loud ? 0 : quietRun + 1;
        }
        start += uint64_t(frames);
    }
    return true;
}

}  // namespace

// A note-off is added right behind its note-on, though the next six notes start before it: the
// first note ends at 0.2 s and the seventh starts at 0.18 s. The sort puts them in time order, and
// up to seven notes sound together.
std::vector<TimedEvent> keyboardNotes(double rate, bool release) {
    std::vector<TimedEvent> events;
    for (int i = 0; i < kNotes; ++i) {
        events.push_back({frameAt(i * kSpacing, rate), {0x90, kKeys[i], kVelocities[i]}});
        if (release) events.push_back({frameAt(i * kSpacing + kHold, rate), {0x80, kKeys[i], 64}});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return events;
}

uint64_t notesEnd(double rate) {
    return frameAt((kNotes - 1) * kSpacing + kHold, rate) + 1;
}

// The new events go to the end and the sort is stable, so at an equal frame they follow the events
// already there. A note-off on that same frame is therefore handled before the controller.
void addController(std::vector<TimedEvent>& events, uint64_t frame, uint8_t controller) {
    for (uint8_t channel = 0; channel < 16; ++channel)
        events.push_back({frame, {uint8_t(0xB0 | channel), controller, 0}});
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
}

bool renderTake(Instrument& instrument, const std::vector<TimedEvent>& events,
                const RenderPlan& plan, Take& take, std::string& error) {
    return renderAll({&instrument}, events, plan, {&take}, error);
}

bool renderPair(Instrument& a, Instrument& b, const std::vector<TimedEvent>& events,
                const RenderPlan& plan, Take& takeA, Take& takeB, std::string& error) {
    return renderAll({&a, &b}, events, plan, {&takeA, &takeB}, error);
}

// Throws its take away. It also returns true when `most` seconds pass without silence, so success
// does not prove that the instance has gone quiet.
bool drain(Instrument& instrument, double most, std::string& error) {
    const double rate = double(instrument.settings().sampleRate);
    RenderPlan plan;
    plan.quietFrames = uint64_t(rate * 0.5);
    plan.most = uint64_t(rate * most);
    // Lets the wait for silence begin with the first block; at least one block is rendered even
    // when `most` is 0.
    plan.frames = 1;
    Take take;
    return renderTake(instrument, {}, plan, take, error);
}

uint64_t silenceFrom(const Take& take) {
    uint64_t from = 0;
    for (const auto& channel : take.channels)
        for (uint64_t k = channel.size(); k > from; --k)
            if (finite(channel[k - 1]) && !(std::fabs(channel[k - 1]) < kSilentLevel)) {
                from = k;
                break;
            }
    return from;
}

Difference compareTakes(const Take& a, const Take& b) {
    Difference d;
    // Takes of different shape are not compared sample by sample: `shape` says why, while `frame`
    // and `largest` keep their zeros.
    if (a.channels.size() != b.channels.size() || a.frames() != b.frames()) {
        d.same = false;
        d.shape = std::to_string(a.channels.size()) + " channels of " + std::to_string(a.frames()) +
                  " frames against " + std::to_string(b.channels.size()) + " of " +
                  std::to_string(b.frames());
        return d;
    }
    d.frame = a.frames();
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        for (uint64_t k = 0; k < a.frames(); ++k) {
            const float x = a.channels[c][k], y = b.channels[c][k];
            // Compares bits, not values, so 0.0 against -0.0 counts as a difference although
            // `largest` stays 0.
            if (!finite(x) || !finite(y) || std::memcmp(&x, &y, sizeof x) == 0) continue;
            // Channels are scanned one after another, so a later channel may hold an earlier
            // difference and then replaces the one found. At an equal frame the lower channel
            // stays.
            if (d.same || k < d.frame) {
                d.frame = k;
                d.channel = int(c);
            }
            d.same = false;
            const float gap = float(std::fabs(double(x) - double(y)));
            if (gap > d.largest) d.largest = gap;
        }
    return d;
}

float peakOf(const Take& take, uint64_t from, uint64_t to) {
    float peak = 0.0f;
    for (const auto& channel : take.channels) {
        // An end of 0 or past the channel means its full length; a `from` at or past the end gives
        // a peak of 0.
        const uint64_t end = to == 0 || to > channel.size() ? channel.size() : to;
        for (uint64_t k = from; k < end; ++k)
            if (finite(channel[k]) && std::fabs(channel[k]) > peak) peak = std::fabs(channel[k]);
    }
    return peak;
}

// `channel` must be an index into the take. Unlike in peakOf(), a `to` of 0 is an empty range
// here, and a range without finite samples gives 0.
double meanOf(const Take& take, int channel, uint64_t from, uint64_t to) {
    const auto& samples = take.channels[std::size_t(channel)];
    double sum = 0.0;
    uint64_t n = 0;
    for (uint64_t k = from; k < to && k < samples.size(); ++k)
        if (finite(samples[k])) {
            sum += double(samples[k]);
            ++n;
        }
    return n > 0 ? sum / double(n) : 0.0;
}

std::string levelText(double magnitude) {
    // Written as a negation so that NaN is caught along with 0 and negative values before the
    // logarithm. A magnitude of 0.001 gives "-60.0 dBFS".
    if (!(magnitude > 0.0)) return "silence";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(magnitude));
    return text;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

}  // namespace render::check
