// Making an LV2 instance, connecting its ports and running it block by block.
#include "Lv2Instrument.h"

#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace render {

// Makes no instance yet: create() calls makeInstance() for that, because it can fail with a
// message. The writer is built from plugin_, not from the parameter, which has been moved from by
// then; this works because plugin_ is declared before writer_.
Lv2Instrument::Lv2Instrument(std::shared_ptr<Lv2Plugin> plugin, const HostSettings& settings)
    : Instrument(settings),
      plugin_(std::move(plugin)),
      watch_{settings.watch},
      writer_(plugin_->map.mapFeature()) {
    // Two three-byte control changes for each of the 16 channels, 32 events in all. Channel index
    // 9, for example, gets B9 7B 00 and then B9 78 00.
    for (uint8_t channel = 0; channel < 16; ++channel)
        for (uint8_t controller : {uint8_t(123), uint8_t(120)})
            allOff_.push_back({0, {uint8_t(0xB0 | channel), controller, 0}, 3});
}

// The null check must come before the constructor, which dereferences the plug-in. If
// makeInstance() fails, the half-made object is destroyed here, and freeInstance() finds no
// instance to free.
std::unique_ptr<Instrument> Lv2Instrument::create(std::shared_ptr<Lv2Plugin> plugin,
                                                  const HostSettings& settings,
                                                  std::string& error) {
    if (plugin == nullptr) {
        error = "no LV2 plug-in";
        return nullptr;
    }
    std::unique_ptr<Lv2Instrument> instrument(new Lv2Instrument(std::move(plugin), settings));
    if (!instrument->makeInstance(error)) return nullptr;
    return instrument;
}

// The instance goes first, while the worker, the features and the buffers it is connected to still
// exist as members.
Lv2Instrument::~Lv2Instrument() {
    freeInstance();
    snapshot_.reset();
}

// Expects instance_ to be null, so setRateAndBlock() frees the old one first. The order matters:
// the features need the worker, instantiation needs the features, and connecting needs both the
// buffers and the instance.
bool Lv2Instrument::makeInstance(std::string& error) {
    const Lv2Plugin& p = *plugin_;
    const float rate = settings_.sampleRate;
    const int32_t block = settings_.blockSize;
    // Written as !(rate > 0) so that NaN, which fails each comparison, is refused along with zero
    // and negative rates. Infinity needs the second test.
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        error = "the sample rate must be a positive number";
        return false;
    }
    if (block < 1 || block > (1 << 24)) {
        error = "the block size must be from 1 to 16777216 frames";
        return false;
    }
    error = p.refusal();
    if (!error.empty()) return false;

    worker_ = std::make_unique<Lv2Worker>(settings_.verbose, watch_);
    Lv2OptionValues values;
    values.sampleRate = rate;
    values.blockLength = block;
    values.sequenceSize = int32_t(p.atomCapacity);
    features_ = std::make_unique<Lv2Features>(plugin_->map, p.urids, settings_.verbose, values,
                                              worker_->scheduleFeature());

    // Every buffer now, so that blocks allocate nothing.
    const std::size_t count = p.ports.size(), frames = std::size_t(block);
    // These vectors have one slot per port, so a port index works directly in each of them, and
    // slots of other kinds stay unused. The plug-in will hold pointers into them, so they must not
    // be resized while an instance is connected.
    controls_.assign(count, 0.0f);
    cv_.assign(count, {});
    atoms_.assign(count, {});
    connected_.assign(count, nullptr);
    silence_.assign(frames, 0.0f);
    ownOutputs_.assign(p.audioOutputs.size(), std::vector<float>(frames, 0.0f));
    for (const Lv2Port& port : p.ports) {
        if (port.kind == Lv2PortKind::ControlIn) controls_[port.index] = port.initial;
        if (port.kind == Lv2PortKind::CvIn || port.kind == Lv2PortKind::CvOut)
            cv_[port.index].assign(frames, 0.0f);
        if (port.kind == Lv2PortKind::AtomIn || port.kind == Lv2PortKind::AtomOut)
            atoms_[port.index].allocate(p.atomCapacity);
    }
    // After the initial values, so that the host's value wins on a designated port.
    applyDesignations();

    watch_.enter(kCallLv2Instantiate);
    instance_ = lilv_plugin_instantiate(p.plugin, double(rate), features_->list());
    // Asked of the instance whatever the description says: the code is what runs.
    const void* workerData =
        instance_ != nullptr ? lilv_instance_get_extension_data(instance_, LV2_WORKER__interface)
                             : nullptr;
    watch_.leave();
    if (instance_ == nullptr) {
        error = "the LV2 plug-in " + p.uri + " failed to instantiate (at " +
                std::to_string(int(rate)) + " Hz, blocks of " + std::to_string(block) + ")";
        return false;
    }
    worker_->attach(lilv_instance_get_handle(instance_),
                    static_cast<const LV2_Worker_Interface*>(workerData));

    // Each port is connected before the first run(), as LV2 requires. Null is passed only for a
    // kind the host has no buffer for.
    for (const Lv2Port& port : p.ports) {
        if (port.kind == Lv2PortKind::AudioOut) continue;  // below, to the host's own buffers
        void* data = nullptr;  // an optional port of a kind not connected
        switch (port.kind) {
            case Lv2PortKind::ControlIn:
            case Lv2PortKind::ControlOut:
                data = &controls_[port.index];
                break;
            case Lv2PortKind::CvIn:
            case Lv2PortKind::CvOut:
                data = cv_[port.index].data();
                break;
            case Lv2PortKind::AtomIn:
            case Lv2PortKind::AtomOut:
                data = atoms_[port.index].data();
                break;
            case Lv2PortKind::AudioIn:
                data = silence_.data();
                break;
            default:
                break;
        }
        connect(port.index, data);
    }
    for (std::size_t k = 0; k < p.audioOutputs.size(); ++k)
        connect(p.audioOutputs[k], ownOutputs_[k].data());
    worker_->performWork();  // what instantiate scheduled

    if (p.hasDefaultState) {
        Lv2Node self = p.node(p.uri.c_str());
        // Restored last, when the instance exists and its ports have their buffers. The state is
        // only needed for this call and is freed at the end of the block.
        Lv2StatePtr state(
            lilv_state_new_from_world(p.world, plugin_->map.mapFeature(), self.get()));
        if (state) applyState(state.get());
    }
    transportSeen_ = Lv2TransportSeen{};
    return true;
}

// Stops first, since an LV2 instance must be deactivated before its cleanup, and detaches the
// worker while the handle is still valid. Resetting instance_ makes a second call do nothing. The
// buffers stay until makeInstance() replaces them.
void Lv2Instrument::freeInstance() {
    if (instance_ == nullptr) return;
    if (started_) stop();
    worker_->detach();
    watch_.enter(kCallLv2Cleanup);
    lilv_instance_free(instance_);
    watch_.leave();
    instance_ = nullptr;
}

// Records the pointer in connected_, which lets process() and runQuiet() skip ports that are
// already in the right place. Connecting past this method would make that record wrong.
void Lv2Instrument::connect(uint32_t port, void* data) {
    if (instance_ == nullptr || port >= connected_.size()) return;
    watch_.enter(kCallLv2ConnectPort);
    lilv_instance_connect_port(instance_, port, data);
    watch_.leave();
    connected_[port] = data;
}

// Writes the control inputs whose value is the host's to decide. It must run again whenever
// controls_ is filled from elsewhere, as setRateAndBlock() does.
void Lv2Instrument::applyDesignations() {
    for (const Lv2Port& port : plugin_->ports) {
        if (port.kind != Lv2PortKind::ControlIn) continue;
        switch (port.designation) {
            case Lv2Designation::FreeWheeling:  // the render is not real time
            case Lv2Designation::Enabled:
                controls_[port.index] = 1.0f;
                break;
            case Lv2Designation::SampleRate:
                controls_[port.index] = settings_.sampleRate;
                break;
            default:
                break;
        }
    }
}

InstrumentFacts Lv2Instrument::facts() {
    const Lv2Plugin& p = *plugin_;
    InstrumentFacts f;
    f.format = "LV2";
    f.numInputs = int32_t(p.audioInputs.size());
    f.numOutputs = int32_t(p.audioOutputs.size());
    f.numParams = int32_t(p.controlInputs.size());
    f.numPrograms = int32_t(p.presets.size());
    f.takesMidi = p.midiPort >= 0;
    f.name = p.name;
    f.idText = p.uri;
    f.versionText = p.version;
    f.files = p.files;
    return f;
}

// Unless nothing changes, the instance is left stopped, and the caller has to call start() again.
// On failure the new settings are kept and there is no instance; the instance_ test above the
// early return lets a call with the same values try again.
bool Lv2Instrument::setRateAndBlock(float sampleRate, int32_t blockSize, std::string& error) {
    if (sampleRate == settings_.sampleRate && blockSize == settings_.blockSize &&
        instance_ != nullptr)
        return true;
    if (started_) stop();
    Lv2StatePtr state = instance_ != nullptr ? captureState(nullptr, 0) : nullptr;
    // A copy, because makeInstance() refills controls_ with the initial values.
    const std::vector<float> controls = controls_;
    freeInstance();
    settings_.sampleRate = sampleRate;
    settings_.blockSize = blockSize;
    if (!makeInstance(error)) return false;
    // The carried state goes over the default one that makeInstance() loaded, and the exact
    // control values go over both. The designations are then applied again: going from 44100 to
    // 48000 Hz, a sample-rate port would otherwise get the old 44100 back.
    if (state) applyState(state.get());
    if (controls.size() == controls_.size()) {
        for (uint32_t index : plugin_->controlInputs) controls_[index] = controls[index];
        applyDesignations();
    }
    return true;
}

void Lv2Instrument::activate() {
    watch_.enter(kCallLv2Activate);
    lilv_instance_activate(instance_);
    watch_.leave();
    started_ = true;
    transportSeen_ = Lv2TransportSeen{};
}

// Responses are delivered before the plug-in is deactivated, while it may still be called in its
// run context. stop() has checked that there is an active instance.
void Lv2Instrument::deactivate() {
    worker_->deliverResponses();  // the last cycle's responses and its end_run()
    watch_.enter(kCallLv2Deactivate);
    lilv_instance_deactivate(instance_);
    watch_.leave();
    started_ = false;
}

// Does nothing when already started. Priming comes after activation because it calls run().
void Lv2Instrument::start() {
    if (started_ || instance_ == nullptr) return;
    activate();
    prime();
}

void Lv2Instrument::stop() {
    if (!started_ || instance_ == nullptr) return;
    deactivate();
}

void Lv2Instrument::prime() {
    // A plug-in that loads through its worker (a kit's samples) has it all before the song's
    // first frame: quiet blocks while it keeps asking for work or has answers waiting.
    if (!worker_->active()) return;
    // The cap is 30 seconds of audio, so a plug-in that never stops asking cannot hold the render
    // for good. At 48000 Hz that is 1440000 frames, or at most 2813 blocks of 512.
    const uint64_t limit = uint64_t(std::ceil(double(settings_.sampleRate) * 30.0));
    uint64_t done = 0;
    bool busy = true;
    while (busy && done < limit) {
        const uint64_t before = worker_->requestCount();
        runQuiet(nullptr);
        done += uint64_t(settings_.blockSize);
        // runCycle() performs work before it returns, so a request can be made and finished within
        // one block. The changed count still reveals it, and another block then delivers the
        // answer. A plug-in that asks for nothing gets a single quiet block.
        busy =
            worker_->requestCount() != before || worker_->hasResponses() || worker_->hasRequests();
    }
}

// Answers to work from one cycle reach the plug-in at the start of the next. The meter sits
// directly around run(), so its reading leaves out the worker's time.
void Lv2Instrument::runCycle(int32_t frames) {
    worker_->deliverResponses();
    watch_.enter(kCallLv2Run);
    if (settings_.meter != nullptr) settings_.meter->enter();
    lilv_instance_run(instance_, uint32_t(frames));
    if (settings_.meter != nullptr) settings_.meter->leave();
    watch_.leave();
    worker_->endCycle();
    worker_->performWork();
}

bool Lv2Instrument::writeAtomInputs(const std::vector<BlockEvent>* events, int32_t frames,
                                    const BlockTime* time) {
    const Lv2Plugin& p = *plugin_;
    // Without a time, position is -1 and matches no port. MIDI and position may share one port,
    // which then gets both in a single write.
    const int midi = p.midiPort, position = time != nullptr ? p.positionPort : -1;
    for (const Lv2Port& port : p.ports) {
        Lv2AtomBuffer& buffer = atoms_[port.index];
        // A plug-in overwrites the atom header with what it produced, so the header is made to
        // describe an empty chunk with room again before each run.
        if (port.kind == Lv2PortKind::AtomOut) buffer.prepareOutput(p.urids.atomChunk);
        if (port.kind != Lv2PortKind::AtomIn) continue;
        const int index = int(port.index);
        const std::vector<BlockEvent>* mine = index == midi ? events : nullptr;
        const BlockTime* when = index == position ? time : nullptr;
        if (mine == nullptr && when == nullptr) {
            // An input with nothing to say still needs a valid empty sequence, or the plug-in
            // would read the last block's events again.
            buffer.clearInput(p.urids.atomSequence);
            continue;
        }
        const uint32_t need = Lv2SequenceWriter::bytesFor(
            mine != nullptr ? *mine : std::vector<BlockEvent>(), when != nullptr);
        if (need > buffer.capacity()) {
            // Rare: more events than the room made at the start. Never drop one.
            uint32_t bytes = buffer.capacity();
            while (bytes < need) bytes *= 2;
            buffer.allocate(bytes);
            // allocate() may move the memory, so the port is connected again before the next
            // run(). A capacity of 8192 with 20000 bytes needed doubles to 32768.
            connect(port.index, buffer.data());
        }
        if (!writer_.write(buffer, p.urids, mine, frames, when)) return false;
    }
    return true;
}

// Moves the audio ports off whatever buffers process() was last given, since the caller may no
// longer own them. The sound lands in ownOutputs_ and is not read here. It runs a whole block and
// sends no transport position.
void Lv2Instrument::runQuiet(const std::vector<BlockEvent>* events) {
    const Lv2Plugin& p = *plugin_;
    for (std::size_t k = 0; k < p.audioInputs.size(); ++k)
        if (connected_[p.audioInputs[k]] != silence_.data())
            connect(p.audioInputs[k], silence_.data());
    for (std::size_t k = 0; k < p.audioOutputs.size(); ++k)
        if (connected_[p.audioOutputs[k]] != ownOutputs_[k].data())
            connect(p.audioOutputs[k], ownOutputs_[k].data());
    writeAtomInputs(events, settings_.blockSize, nullptr);
    runCycle(settings_.blockSize);
}

void Lv2Instrument::process(const std::vector<BlockEvent>& events, const BlockTime& time,
                            float** outputs, int32_t frames, float** inputs) {
    const Lv2Plugin& p = *plugin_;
    const int32_t block = settings_.blockSize;
    if (outputs == nullptr || frames <= 0) return;
    if (!started_ || instance_ == nullptr || frames > block) {
        // Out of order or beyond the block the instance was made for: silence, no call.
        for (std::size_t k = 0; k < p.audioOutputs.size(); ++k)
            if (outputs[k] != nullptr)
                std::memset(outputs[k], 0, sizeof(float) * std::size_t(frames));
        return;
    }
    // run() takes any length up to the block size, as the options promise: sub-blocks between
    // parameter changes and a song's last block run in the caller's buffers directly.
    for (std::size_t k = 0; k < p.audioInputs.size(); ++k) {
        // A missing input array or a single null channel reads silence, which is a full block long
        // and so covers any length that passed the check above.
        float* in = inputs != nullptr ? inputs[k] : nullptr;
        if (in == nullptr) in = silence_.data();
        if (connected_[p.audioInputs[k]] != in) connect(p.audioInputs[k], in);
    }
    for (std::size_t k = 0; k < p.audioOutputs.size(); ++k) {
        // The plug-in needs somewhere to write even when the caller does not want a channel, so
        // that output goes to the host's own buffer.
        float* out = outputs[k] != nullptr ? outputs[k] : ownOutputs_[k].data();
        if (connected_[p.audioOutputs[k]] != out) connect(p.audioOutputs[k], out);
    }
    const bool position =
        p.positionPort >= 0 && Lv2SequenceWriter::positionDue(time, transportSeen_);
    writeAtomInputs(&events, frames, position ? &time : nullptr);
    runCycle(frames);
}

// A value outside the range is refused, not clamped: 1.5 on a port from 0 to 1 is an error. An
// accepted value takes effect at the next run(), which reads controls_ through the connected
// pointer.
bool Lv2Instrument::setParameter(const std::string& name, double value, const std::string& source,
                                 std::string& error) {
    const Lv2Port* port = plugin_->findControl(name);
    if (port == nullptr || instance_ == nullptr) {
        error = source + ": the plug-in has no control port with the symbol or name " + name;
        return false;
    }
    // A bound that is not finite counts as no bound. NaN as a value would pass both comparisons,
    // hence its own test below.
    const bool below = std::isfinite(port->minimum) && value < double(port->minimum);
    const bool above = std::isfinite(port->maximum) && value > double(port->maximum);
    if (!std::isfinite(value) || below || above) {
        char range[96];
        std::snprintf(range, sizeof range, "from %g to %g", double(port->minimum),
                      double(port->maximum));
        error =
            source + ": the value must be " + range + " (the range of port " + port->symbol + ")";
        return false;
    }
    controls_[port->index] = float(value);
    return true;
}

// The slot carries the port index, which setParameterAt() and parameterValue() expect, and not the
// position among the parameters. Missing bounds become infinities.
bool Lv2Instrument::findParameter(const std::string& name, ParameterSlot& slot) {
    const Lv2Port* port = plugin_->findControl(name);
    if (port == nullptr) return false;
    const double inf = std::numeric_limits<double>::infinity();
    slot = {int(port->index), port->symbol,
            std::isfinite(port->minimum) ? double(port->minimum) : -inf,
            std::isfinite(port->maximum) ? double(port->maximum) : inf};
    return true;
}

// Takes a port index and checks neither the range nor the kind of port; an index outside the ports
// is ignored.
void Lv2Instrument::setParameterAt(int index, float value) {
    if (index >= 0 && std::size_t(index) < controls_.size()) controls_[std::size_t(index)] = value;
}

int Lv2Instrument::parameterCount() {
    return int(plugin_->controlInputs.size());
}

// Turns a position into a port: with control inputs at ports 3, 5 and 7, position 1 is port 5. A
// port the host sets itself gives false although parameterCount() includes it, so false does not
// mean the end of the list.
bool Lv2Instrument::parameterAt(int position, ParameterSlot& slot) {
    if (position < 0 || position >= parameterCount()) return false;
    const Lv2Port& port = plugin_->ports[plugin_->controlInputs[std::size_t(position)]];
    if (port.designation != Lv2Designation::None) return false;
    return findParameter(port.symbol, slot);
}

float Lv2Instrument::parameterValue(int index) {
    return index >= 0 && std::size_t(index) < controls_.size() ? controls_[std::size_t(index)]
                                                               : 0.0f;
}

ParameterTexts Lv2Instrument::parameterTexts(int index) {
    ParameterTexts t;
    if (index < 0 || std::size_t(index) >= plugin_->ports.size()) return t;
    const Lv2Port& port = plugin_->ports[std::size_t(index)];
    t.name = port.name;
    t.label = port.symbol;
    char value[32];
    std::snprintf(value, sizeof value, "%g", double(parameterValue(index)));
    t.display = value;
    return t;
}

std::string Lv2Instrument::programName(int program, bool& overran) {
    // Labels are strings of any length, so there is no fixed buffer to overrun.
    overran = false;
    const std::vector<Lv2Preset>& presets = plugin_->presets;
    return program >= 0 && std::size_t(program) < presets.size()
               ? presets[std::size_t(program)].label
               : "";
}

std::vector<ParameterValue> Lv2Instrument::parameters() {
    std::vector<ParameterValue> out;
    for (uint32_t index : plugin_->controlInputs)
        out.push_back(
            {plugin_->ports[index].symbol, index < controls_.size() ? controls_[index] : 0.0f});
    return out;
}

}  // namespace render
