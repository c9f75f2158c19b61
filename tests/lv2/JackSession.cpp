// Plays a phrase into an LV2 host running under JACK and records what it sends back, then
// renders the same phrase through the VST 2.4 plug-in with the same blocks and compares.
//
// Usage: lv2_jack_session HOST_CLIENT VST_PLUGIN [OUTPUT.wav]
//
// HOST_CLIENT is the JACK client of the host with Corvane loaded (ports midi_in, out_1,
// out_2), set to kControls. Two clients of this program sit on either side of it: the
// player's MIDI goes into the host and the recorder takes its outputs, all within one cycle,
// so JACK's periods are the plug-in's blocks. The host runs silent cycles before the phrase,
// which leave the filter's anti-denormal residue (below 1e-18) in its state where a fresh
// VST instance has none; that is the one difference the comparison allows.
#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VstAbi.h"

namespace {

struct Event {
    int64_t frame;  // from the start of the phrase
    uint8_t status, data1, data2;
};

// The values the host is started with (jalv -c symbol=value), by VST parameter index: a sine
// an octave up beside the band-limited sawtooth, a short attack, a longer release.
struct Control {
    int index;
    const char* symbol;
    float value;
};
// One table serves both sides: --controls prints it for the host's command line and
// renderReference sets it by index, so an edit here reaches both. The values are exact binary
// fractions, so the trip through text and back loses nothing.
constexpr Control kControls[] = {
    {0, "wave1", 0.75f},    {1, "detune", 1.0f},   {2, "level1", 0.375f},
    {5, "attack", 0.0625f}, {8, "release", 0.25f},
};

// Two bars of chords at 120 beats per minute, notes starting and ending inside blocks.
std::vector<Event> phrase(double rate) {
    std::vector<Event> events;
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 56, 59}};
    for (int c = 0; c < 4; ++c) {
        // The extra 37 frames per chord push the starts off the block grid. At 48000 Hz the second
        // chord starts at 24000 + 37 = 24037, which is offset 37 in a block of 64 instead of 0.
        const int64_t on = int64_t(std::floor(rate * 0.5 * c)) + 37 * c;
        // A chord lasts 0.41 s of its 0.5 s slot, so it is released before the next one starts.
        const int64_t off = on + int64_t(std::floor(rate * 0.41));
        for (int n = 0; n < 3; ++n) {
            // Notes of a chord start 5 frames apart with velocities 100, 90 and 80, and end 3
            // frames apart, so no two events share a frame.
            events.push_back({on + n * 5, 0x90, uint8_t(chords[c][n]), uint8_t(100 - 10 * n)});
            events.push_back({off + n * 3, 0x80, uint8_t(chords[c][n]), 0});
        }
    }
    // The loop above pushes starts and ends alternately, out of time order. Both the player and
    // the reference render walk the list once with a single index, so they need it ascending. With
    // no equal frames, the unstable sort still gives one fixed order.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return events;
}

// State shared by the main thread and the process callbacks of both clients. Main fills the plain
// members before activating the clients and reads the recording after deactivating them; in
// between, the atomics carry everything that crosses threads.
struct Session {
    std::vector<Event> events;
    int64_t length = 0;  // frames recorded
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* inputs[2] = {nullptr, nullptr};
    std::vector<float> recorded[2];

    std::atomic<bool> go{false};
    std::atomic<bool> started{false};
    std::atomic<jack_nframes_t> startTime{0};  // frame time of the phrase's first cycle
    // Both the recorder's write position and the progress main polls; it only advances by whole
    // contiguous cycles, the last one trimmed.
    std::atomic<int64_t> recordedFrames{0};
    std::atomic<int> xruns{0};
    std::atomic<bool> irregular{false};  // a cycle skipped or out of step
    // This and nextEvent are plain because playerProcess alone uses them.
    jack_nframes_t nextTime = 0;
    std::size_t nextEvent = 0;
};

// Runs once per JACK cycle. It sends nothing until main sets go, takes that cycle's start as frame
// 0 of the phrase, then writes each event into the cycle it falls in.
int playerProcess(jack_nframes_t frames, void* data) {
    auto* s = static_cast<Session*>(data);
    void* buffer = jack_port_get_buffer(s->midiOut, frames);
    // Must come before the early return below: a MIDI output buffer has to be cleared every cycle,
    // also in those that send nothing.
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t now = jack_last_frame_time(s->player);
    if (!s->started.load(std::memory_order_relaxed)) {
        if (!s->go.load(std::memory_order_acquire)) return 0;
        s->startTime.store(now, std::memory_order_relaxed);
        s->nextTime = now;
        // Stored last and with release, so a recorder that sees started also sees a valid
        // startTime. The recorder is downstream of the host, which is downstream of the player, so
        // it sees this within the same cycle and its first position is 0.
        s->started.store(true, std::memory_order_release);
    }
    // Consecutive cycles must abut: after a cycle at time 1000 with 256 frames the next has to be
    // at 1256. The first cycle passes because nextTime was just set to now.
    if (now != s->nextTime) s->irregular.store(true, std::memory_order_relaxed);
    s->nextTime = now + frames;
    // Subtracted as unsigned 32-bit values before widening, so the phrase may straddle the wrap of
    // JACK's frame counter: from 4294967200 to 160 is 256 frames.
    const int64_t begin = int64_t(now - s->startTime.load(std::memory_order_relaxed));
    // Only the upper bound is tested, since earlier events were consumed in earlier cycles. With
    // periods of 256, the event at 24037 goes out in the cycle beginning at 23808, at offset 229.
    while (s->nextEvent < s->events.size() && s->events[s->nextEvent].frame < begin + frames) {
        const Event& e = s->events[s->nextEvent++];
        const jack_midi_data_t bytes[3] = {e.status, e.data1, e.data2};
        jack_midi_event_write(buffer, jack_nframes_t(e.frame - begin), bytes, 3);
    }
    return 0;
}

// Copies the host's two outputs to their place in the phrase. The buffers already have their full
// size, so nothing is allocated on the real-time thread.
int recorderProcess(jack_nframes_t frames, void* data) {
    auto* s = static_cast<Session*>(data);
    if (!s->started.load(std::memory_order_acquire)) return 0;
    const jack_nframes_t now = jack_last_frame_time(s->recorder);
    const int64_t at = int64_t(now - s->startTime.load(std::memory_order_relaxed));
    const int64_t done = s->recordedFrames.load(std::memory_order_relaxed);
    // Tested before the position check, because cycles keep coming after the end of the recording
    // and would otherwise count as out of step.
    if (done >= s->length) return 0;
    // A gap would shift or hole the recording, so it stops here for good: done no longer advances,
    // and main sees irregular and gives up.
    if (at != done) {
        s->irregular.store(true, std::memory_order_relaxed);
        return 0;
    }
    // The last cycle is cut at the end. With a length of 1000 and periods of 256, the fourth cycle
    // starts at 768 and keeps 232 frames.
    const int64_t count = std::min<int64_t>(frames, s->length - at);
    for (int c = 0; c < 2; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(s->inputs[c], frames));
        std::copy(in, in + count, s->recorded[c].begin() + at);
    }
    // Released after both channels are copied, so the count never runs ahead of the samples.
    s->recordedFrames.store(at + count, std::memory_order_release);
    return 0;
}

// Counts from activation on, so an xrun while the connections settle also voids the run.
int onXrun(void* data) {
    static_cast<Session*>(data)->xruns.fetch_add(1);
    return 0;
}

// The whole host the plug-in gets to see: it answers the version query, which VST 2.4 plug-ins
// commonly make on entry, and returns 0 to everything else.
vst::VstIntPtr hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                            void*, float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

// The phrase through the VST 2.4 plug-in in blocks of the JACK period.
bool renderReference(const char* path, const Session& s, int blockSize, float rate,
                     std::vector<float> (&out)[2]) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto entry = module != nullptr
                     ? reinterpret_cast<vst::VstPluginMainProc>(dlsym(module, "VSTPluginMain"))
                     : nullptr;
    // A library that won't load, a missing entry point and a plug-in that declines all end as a
    // null effect and share one message.
    vst::AEffect* e = entry != nullptr ? entry(hostCallback) : nullptr;
    if (e == nullptr) {
        std::fprintf(stderr, "lv2_jack_session: %s: no VST 2.4 instrument\n", path);
        return false;
    }
    auto dispatch = [e](vst::VstInt32 op, vst::VstIntPtr value = 0, void* ptr = nullptr,
                        float opt = 0.0f) { return e->dispatcher(e, op, 0, value, ptr, opt); };
    // Rate and block size are set while the plug-in is still off; effMainsChanged with 1 then
    // switches it on. The end of the function undoes this in reverse.
    dispatch(vst::effOpen);
    dispatch(vst::effSetSampleRate, 0, nullptr, rate);
    dispatch(vst::effSetBlockSize, blockSize);
    dispatch(vst::effMainsChanged, 1);
    for (const Control& c : kControls) e->setParameter(e, c.index, c.value);

    const auto frames = static_cast<std::size_t>(blockSize);
    std::vector<float> left(frames), right(frames);
    std::size_t next = 0;
    // Blocks start at frame 0 of the phrase, as the player's first cycle does, so each event lands
    // in the same block at the same offset as it did under JACK.
    for (int64_t begin = 0; begin < s.length; begin += blockSize) {
        std::vector<vst::VstMidiEvent> midi;
        for (; next < s.events.size() && s.events[next].frame < begin + blockSize; ++next) {
            vst::VstMidiEvent m{};
            m.type = vst::kVstMidiType;
            m.byteSize = sizeof m;
            m.deltaFrames = vst::VstInt32(s.events[next].frame - begin);
            m.midiData[0] = char(s.events[next].status);
            m.midiData[1] = char(s.events[next].data1);
            m.midiData[2] = char(s.events[next].data2);
            midi.push_back(m);
        }
        // A header with one pointer per event behind it, hence raw bytes. Pointers into midi are
        // taken only once it is complete, since push_back may move its elements. A block without
        // events still gets a valid list with a count of 0.
        std::vector<char> list(sizeof(vst::VstEvents) + midi.size() * sizeof(void*));
        auto* events = reinterpret_cast<vst::VstEvents*>(list.data());
        events->numEvents = vst::VstInt32(midi.size());
        for (std::size_t i = 0; i < midi.size(); ++i)
            events->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        // Events go in before the block they belong to, as their offsets count from its start.
        // Both midi and list live until the end of the loop body, so the pointers hold through
        // processReplacing.
        dispatch(vst::effProcessEvents, 0, events);
        float* outputs[2] = {left.data(), right.data()};
        e->processReplacing(e, nullptr, outputs, blockSize);
        // The plug-in always renders a whole block; the surplus of the last one is dropped, as in
        // recorderProcess.
        const int64_t count = std::min<int64_t>(blockSize, s.length - begin);
        out[0].insert(out[0].end(), left.begin(), left.begin() + count);
        out[1].insert(out[1].end(), right.begin(), right.begin() + count);
    }
    dispatch(vst::effMainsChanged, 0);
    dispatch(vst::effClose);
    return true;
}

// Interleaves the two channels, which must be equally long, and stores them as floats so that the
// file holds the compared samples unrounded.
bool writeWav(const char* path, const std::vector<float> (&channels)[2], int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<float> frames;
    for (std::size_t k = 0; k < channels[0].size(); ++k) {
        frames.push_back(channels[0][k]);
        frames.push_back(channels[1][k]);
    }
    const bool ok = sf_writef_float(file, frames.data(), sf_count_t(channels[0].size())) ==
                    sf_count_t(channels[0].size());
    // sf_close stands first so that the file is closed even after a short write; its own failure
    // counts too.
    return sf_close(file) == 0 && ok;
}

bool connect(jack_client_t* client, const std::string& from, const std::string& to) {
    const int result = jack_connect(client, from.c_str(), to.c_str());
    // EEXIST means the ports are already connected, which is the wanted state.
    if (result != 0 && result != EEXIST) {
        std::fprintf(stderr, "lv2_jack_session: cannot connect %s to %s\n", from.c_str(),
                     to.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--controls") == 0) {
        // For the host's command line: SYMBOL=VALUE each.
        for (const Control& c : kControls) std::printf("%s=%.9g\n", c.symbol, double(c.value));
        return 0;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: %s HOST_CLIENT VST_PLUGIN [OUTPUT.wav]\n       %s --controls\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    Session s;
    // Joins a running server only; with JackNoStartServer the open fails instead of launching a
    // server the host isn't on.
    s.player = jack_client_open("corvane-player", JackNoStartServer, nullptr);
    s.recorder = jack_client_open("corvane-recorder", JackNoStartServer, nullptr);
    if (s.player == nullptr || s.recorder == nullptr) {
        std::fprintf(stderr, "lv2_jack_session: no JACK server to join\n");
        return 1;
    }
    const float rate = float(jack_get_sample_rate(s.player));
    const int period = int(jack_get_buffer_size(s.player));
    s.events = phrase(rate);
    // After sorting, the last event is the final note's end. At 48000 Hz this gives about 139,800
    // frames, or 2.9 s.
    s.length = s.events.back().frame + int64_t(rate);  // a second for the releases
    for (std::vector<float>& channel : s.recorded) channel.assign(std::size_t(s.length), 0.0f);

    s.midiOut =
        jack_port_register(s.player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    s.inputs[0] =
        jack_port_register(s.recorder, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    s.inputs[1] =
        jack_port_register(s.recorder, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Callbacks have to be set before activation, and from activation on they may run, so the
    // events, buffers and ports are all ready by now.
    jack_set_process_callback(s.player, playerProcess, &s);
    jack_set_process_callback(s.recorder, recorderProcess, &s);
    jack_set_xrun_callback(s.player, onXrun, &s);
    if (s.midiOut == nullptr || s.inputs[0] == nullptr || s.inputs[1] == nullptr ||
        jack_activate(s.player) != 0 || jack_activate(s.recorder) != 0) {
        std::fprintf(stderr, "lv2_jack_session: cannot set up the JACK clients\n");
        return 1;
    }
    // Comes after activation because JACK connects only ports of active clients.
    if (!connect(s.player, "corvane-player:midi_out", host + ":midi_in") ||
        !connect(s.player, host + ":out_1", "corvane-recorder:in_1") ||
        !connect(s.player, host + ":out_2", "corvane-recorder:in_2"))
        return 1;
    // A few cycles for the connections to reach the process graph.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * period * 1000 / int(rate) + 200));
    // The player picks this up at its next cycle, which becomes frame 0.
    s.go.store(true, std::memory_order_release);

    // Ten seconds beyond the phrase's own length, so a host or server that stalls ends in a
    // message, not a hang.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(int64_t(double(s.length) / rate * 1000.0) + 10000);
    while (s.recordedFrames.load(std::memory_order_acquire) < s.length && !s.irregular.load() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After deactivation no process callback runs, so from here on the session belongs to this
    // thread alone.
    jack_deactivate(s.recorder);
    jack_deactivate(s.player);
    jack_client_close(s.recorder);
    jack_client_close(s.player);
    // Checked before the frame count: a skipped cycle also leaves the recording short and would be
    // reported as a timeout. The separate exit code 3 lets a caller tell a run worth repeating
    // from a real failure.
    if (s.xruns.load() > 0 || s.irregular.load()) {
        std::fprintf(stderr, "lv2_jack_session: JACK skipped cycles (%d xruns); try again\n",
                     s.xruns.load());
        return 3;
    }
    if (s.recordedFrames.load() < s.length) {
        std::fprintf(stderr, "lv2_jack_session: recorded %lld of %lld frames in time\n",
                     (long long)s.recordedFrames.load(), (long long)s.length);
        return 1;
    }

    std::vector<float> reference[2];
    if (!renderReference(argv[2], s, period, rate, reference)) return 1;
    // Written before the comparison, so the recording is there to listen to even when the
    // comparison fails.
    if (argc == 4 && !writeWav(argv[3], s.recorded, int(rate))) {
        std::fprintf(stderr, "lv2_jack_session: cannot write %s\n", argv[3]);
        return 1;
    }

    // Finite, not silent, and the VST's samples: exactly, once the phrase's first note has
    // swamped the residue of the silent cycles.
    double peak = 0.0, largestDifference = 0.0;
    // Starting at -1 makes the report say "identical from frame 0" when nothing differs.
    int64_t differing = 0, lastDiffering = -1;
    bool finite = true;
    for (int c = 0; c < 2; ++c)
        for (int64_t k = 0; k < s.length; ++k) {
            const float got = s.recorded[c][std::size_t(k)];
            const float want = reference[c][std::size_t(k)];
            // Needs its own flag: a NaN loses every comparison inside std::max and would leave
            // peak and largestDifference untouched.
            finite = finite && std::isfinite(got);
            peak = std::max(peak, std::fabs(double(got)));
            largestDifference = std::max(largestDifference, std::fabs(double(got) - double(want)));
            // Compares bits, so 0.0 against -0.0 counts as differing although the difference is 0.
            // The count is only reported; the verdict below rests on the size of the difference.
            if (std::memcmp(&got, &want, sizeof got) != 0) {
                ++differing;
                // The maximum is needed because k starts again from 0 for the second channel.
                lastDiffering = std::max(lastDiffering, k);
            }
        }
    std::printf(
        "%s: %lld frames at %.0f Hz in blocks of %d, peak %.4f, "
        "%lld of %lld samples differ from the VST render (largest by %.3g); "
        "identical from frame %lld on\n",
        host.c_str(), (long long)s.length, double(rate), period, peak, (long long)differing,
        (long long)(2 * s.length), largestDifference, (long long)(lastDiffering + 1));
    // The limit of 1e-12 lies far above the residue of 1e-18 and far below one float step at
    // audible levels, about 7.5e-9 near 0.1, so a single wrong bit in a loud sample fails.
    if (!finite || peak < 1e-3 || largestDifference > 1e-12) {
        std::fprintf(stderr, "lv2_jack_session: the host's render is %s\n",
                     !finite       ? "not finite"
                     : peak < 1e-3 ? "silent"
                                   : "not the VST render");
        return 1;
    }
    return 0;
}
