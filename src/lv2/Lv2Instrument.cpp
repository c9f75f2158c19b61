// The LV2 instrument and the descriptor that the bundle's binary exports.
#include "Lv2Instrument.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

#include "Parameters.h"

namespace corvane::lv2 {

namespace {

// Scratch frames per voice when the host names no block length, and the most asked for:
// longer blocks render in chunks of the scratch buffers, with the same samples.
constexpr int kDefaultBlockLength = 1024;
constexpr int kMaxBlockLength = 8192;

const void* feature(const LV2_Feature* const* features, const char* uri) noexcept {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// The block length the host announces (nominal before maximum), else the default.
int blockLengthOption(const LV2_Options_Option* options, LV2_URID_Map& map) noexcept {
    if (options == nullptr) return kDefaultBlockLength;
    const LV2_URID atomInt = map.map(map.handle, LV2_ATOM__Int);
    const LV2_URID nominal = map.map(map.handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID maximum = map.map(map.handle, LV2_BUF_SIZE__maxBlockLength);
    int32_t fromNominal = 0, fromMaximum = 0;
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->type != atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
        int32_t value;
        std::memcpy(&value, o->value, sizeof value);
        if (o->key == nominal) fromNominal = value;
        if (o->key == maximum) fromMaximum = value;
    }
    const int32_t length = fromNominal > 0 ? fromNominal : fromMaximum;
    if (length <= 0) return kDefaultBlockLength;
    return std::min(int(length), kMaxBlockLength);
}

}  // namespace

Instrument* Instrument::create(double sampleRate, const LV2_Feature* const* features) noexcept {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    if (map == nullptr || map->map == nullptr) return nullptr;
    // NaN fails both tests; a rate beyond the largest float has no float to become.
    if (!(sampleRate > 0.0 && sampleRate <= double(FLT_MAX))) return nullptr;
    const auto* options =
        static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    try {
        return new Instrument(float(sampleRate), blockLengthOption(options, *map), *map);
    } catch (...) {
        return nullptr;
    }
}

Instrument::Instrument(float rate, int frames, LV2_URID_Map& map)
    : sampleRate(rate),
      blockSize(frames),
      uris{map.map(map.handle, LV2_ATOM__Sequence), map.map(map.handle, LV2_ATOM__beatTime),
           map.map(map.handle, LV2_MIDI__MidiEvent)} {
    // A control port the host never connects keeps its default.
    for (int p = 0; p < kParameterCount; ++p) values.set(p, kParameters[p].defaultValue);
    synth = makeSynth();
}

std::unique_ptr<Synth> Instrument::makeSynth() const {
    auto fresh = std::make_unique<Synth>(values);
    fresh->setSampleRate(sampleRate);
    fresh->setBlockSize(blockSize);
    return fresh;
}

void Instrument::connect(uint32_t port, void* data) noexcept {
    if (port == kMidiInPort)
        midiIn = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == kOutput1Port || port == kOutput2Port)
        outputs[port - kOutput1Port] = static_cast<float*>(data);
    else if (port >= kFirstParameterPort && port < kPortCount)
        controls[port - kFirstParameterPort] = static_cast<const float*>(data);
}

void Instrument::activate() noexcept {
    if (!played) return;
    try {
        synth = makeSynth();  // the bank of this rate is already built and shared
        played = false;
    } catch (...) {
        // Out of memory: the instance plays on from where it was.
    }
}

void Instrument::run(uint32_t frames) noexcept {
    played = true;
    // The values hold for the whole block, as a VST 2.4 host's parameter calls before it do.
    for (int p = 0; p < kParameterCount; ++p)
        if (controls[p] != nullptr) values.set(p, *controls[p]);
    handleEvents(frames);

    // One unconnected output: the other still gets the block.
    float* const left = outputs[0] != nullptr ? outputs[0] : outputs[1];
    float* const right = outputs[0] != nullptr ? outputs[1] : nullptr;
    if (left == nullptr) return;
    constexpr uint32_t kLargestChunk = uint32_t(std::numeric_limits<int>::max());
    for (uint32_t done = 0; done < frames;) {
        const uint32_t chunk = std::min(frames - done, kLargestChunk);
        synth->render(left + done, right != nullptr ? right + done : nullptr, int(chunk));
        done += chunk;
    }
}

// The events of one block, in the order of the sequence, as a VST 2.4 event list: a note
// starts at its frame of the block, a note off and the all-notes-off controllers act from
// the start of the block.
void Instrument::handleEvents(uint32_t frames) noexcept {
    const LV2_Atom_Sequence* const sequence = midiIn;
    if (sequence == nullptr || sequence->atom.type != uris.atomSequence) return;
    const uint64_t size = sequence->atom.size;  // of the body: its header and the events
    if (size < sizeof(LV2_Atom_Sequence_Body)) return;
    // Times in beats cannot be placed in frames here; such events start with the block.
    const bool frameTimes = sequence->body.unit != uris.atomBeatTime;
    const auto* const body = reinterpret_cast<const uint8_t*>(&sequence->body);
    // The last frame of the block: an event stamped later (or earlier than the block) starts
    // at the nearest frame of it rather than holding a voice for a block that never comes.
    const int64_t lastFrame = frames == 0 ? 0 : int64_t(frames) - 1;

    uint64_t offset = sizeof(LV2_Atom_Sequence_Body);
    // The padding after the last event may reach past the sequence: offset can pass size.
    while (offset < size && size - offset >= sizeof(LV2_Atom_Event)) {
        const auto* const event = reinterpret_cast<const LV2_Atom_Event*>(body + offset);
        const uint64_t eventSize = sizeof(LV2_Atom_Event) + uint64_t(event->body.size);
        if (eventSize > size - offset) break;        // runs past the sequence: nothing more is read
        offset += (eventSize + 7u) & ~uint64_t(7u);  // events start on 64-bit boundaries
        // Every message the instrument acts on has three bytes; shorter ones are cut off.
        if (event->body.type != uris.midiEvent || event->body.size < 3) continue;
        const auto* const midi = reinterpret_cast<const uint8_t*>(event + 1);
        const int64_t time = frameTimes ? std::clamp<int64_t>(event->time.frames, 0, lastFrame) : 0;
        synth->midi(midi[0], midi[1], midi[2], int32_t(time));
    }
}

}  // namespace corvane::lv2

namespace {

using corvane::lv2::Instrument;

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
    return Instrument::create(sampleRate, features);
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    if (instance != nullptr) static_cast<Instrument*>(instance)->connect(port, data);
}

void activate(LV2_Handle instance) {
    if (instance != nullptr) static_cast<Instrument*>(instance)->activate();
}

void run(LV2_Handle instance, uint32_t frames) {
    if (instance != nullptr) static_cast<Instrument*>(instance)->run(frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance) {
    delete static_cast<Instrument*>(instance);
}

const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    corvane::lv2::kPluginUri,
    instantiate,
    connectPort,
    activate,
    run,
    deactivate,
    cleanup,
    extensionData,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
