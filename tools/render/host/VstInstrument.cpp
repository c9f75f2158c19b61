// The VST 2.4 host as an instrument.
#include "VstInstrument.h"

#include <dlfcn.h>

#include "Info.h"
#include "Preset.h"

namespace render {

using namespace vst;

// Carries the calls of the instrument interface to a single PluginHost, which the object owns and
// which holds the loaded plug-in. load() is the way in: it opens the plug-in before handing out
// the object, so the other methods can count on an opened host, and a failed load gives null with
// error left as PluginHost set it. Most answers are read from the live AEffect at each call
// instead of being stored. Indices are checked against the plug-in's own counts before they reach
// it.
std::unique_ptr<VstInstrument> VstInstrument::load(const std::string& path,
                                                   const HostSettings& settings,
                                                   std::string& error) {
    std::unique_ptr<PluginHost> host = PluginHost::load(path, settings, error);
    if (!host) return nullptr;
    host->open();
    return std::unique_ptr<VstInstrument>(new VstInstrument(std::move(host), path));
}

// The base class is built before the members, so h still owns the host when its settings are read;
// the move into the member comes after.
VstInstrument::VstInstrument(std::unique_ptr<PluginHost> h, const std::string& path)
    : Instrument(h->settings), host(std::move(h)), path(path) {}

InstrumentFacts VstInstrument::facts() {
    AEffect* e = host->effect();
    InstrumentFacts f;
    f.format = "VST 2.4";
    f.uniqueId = e->uniqueID;
    f.version = e->version;
    f.flags = e->flags;
    f.numInputs = e->numInputs;
    f.numOutputs = e->numOutputs;
    f.numParams = e->numParams;
    f.numPrograms = e->numPrograms;
    f.takesMidi = (e->flags & effFlagsIsSynth) != 0;
    // A plug-in without the synth flag can still take MIDI, so it is asked; a yes to either
    // question is enough. The || skips the dispatch once the answer is yes, so a flagged synth is
    // not asked at all.
    for (const char* question : {"receiveVstEvents", "receiveVstMidiEvent"}) {
        // The question is copied because the plug-in gets a writable pointer, which must not lead
        // into a string literal.
        char text[64];
        std::snprintf(text, sizeof text, "%s", question);
        f.takesMidi = f.takesMidi || host->dispatch(effCanDo, 0, 0, text) > 0;
    }
    f.name = host->text(effGetEffectName);
    // The product string stands in only when the effect name comes back empty.
    if (f.name.empty()) f.name = host->text(effGetProductString);
    f.idText = fourCharText(f.uniqueId);
    f.versionText = std::to_string(f.version);
    f.files = {path};
    return f;
}

bool VstInstrument::setRateAndBlock(float sampleRate, int32_t blockSize, std::string& /*error*/) {
    host->setRateAndBlock(sampleRate, blockSize);
    // The settings are copied back from the host, to keep the base class's copy in step with what
    // the host now holds.
    settings_ = host->settings;
    return true;
}

int VstInstrument::inputCount() {
    const int inputs = host->effect()->numInputs;
    return inputs > 0 ? inputs : 0;
}

void VstInstrument::process(const std::vector<BlockEvent>& events, const BlockTime& time,
                            float** outputs, int32_t frames, float** inputs) {
    VstTimeInfo& t = host->transport.info;
    // Clearing first keeps fields that are not set below, such as the loop points, from carrying
    // over between blocks.
    t = VstTimeInfo{};
    t.samplePos = double(time.frame);
    t.sampleRate = time.sampleRate;
    // Frames to nanoseconds: frame 22050 at 44100 Hz is 0.5 s, so 5e8.
    t.nanoSeconds = double(time.frame) / time.sampleRate * 1e9;
    t.ppqPos = time.position.quarters;
    t.tempo = time.position.tempo;
    t.barStartPos = time.position.barStartQuarters;
    t.timeSigNumerator = time.position.numerator;
    t.timeSigDenominator = time.position.denominator;
    // A plug-in may read only the fields whose valid bits are set, so each field filled above
    // needs its bit here. The changed bit goes out with the first block alone.
    t.flags = (time.playing ? kVstTransportPlaying : 0) | kVstNanosValid | kVstPpqPosValid |
              kVstTempoValid | kVstBarsValid | kVstTimeSigValid |
              (time.first ? kVstTransportChanged : 0);
    host->process(events, outputs, frames, inputs);
}

bool VstInstrument::loadPreset(const std::string& bytes, const std::string& /*reference*/,
                               std::string& error) {
    // The qualification is needed: a bare loadPreset would find this member and not the free
    // function.
    return render::loadPreset(*host, bytes, error);
}

bool VstInstrument::selectProgram(int program, std::string& error) {
    const int programs = host->effect()->numPrograms;
    if (program < 0 || program >= programs) {
        error = std::to_string(program) + " is out of range: the plug-in has " +
                std::to_string(programs) + " programs (0 to " + std::to_string(programs - 1) + ")";
        return false;
    }
    host->dispatch(effSetProgram, 0, program);
    return true;
}

bool VstInstrument::setParameter(const std::string& name, double value, const std::string& source,
                                 std::string& error) {
    const int index = host->findParameter(name);
    if (index < 0) {
        error = source + ": the plug-in has no parameter named " + name;
        return false;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0.0 && value <= 1.0)) {
        error = source + ": the value must be a number from 0 to 1";
        return false;
    }
    host->setParameter(index, float(value));
    return true;
}

std::vector<ParameterValue> VstInstrument::parameters() {
    std::vector<ParameterValue> held;
    // The limit bounds the loop when a plug-in reports a huge count; a negative count gives an
    // empty list.
    for (int i = 0; i < host->effect()->numParams && i < 65536; ++i)
        held.push_back({host->parameterName(i), host->getParameter(i)});
    return held;
}

bool VstInstrument::findParameter(const std::string& name, ParameterSlot& slot) {
    const int index = host->findParameter(name);
    if (index < 0) return false;
    // VST 2.4 parameters are normalised, hence the fixed range of 0 to 1.
    slot = {index, host->parameterName(index), 0.0, 1.0};
    return true;
}

void VstInstrument::setParameterAt(int index, float value) {
    if (index >= 0 && index < host->effect()->numParams) host->setParameter(index, value);
}

int VstInstrument::parameterCount() {
    const int count = host->effect()->numParams;
    // The count is held to 0 to 65536: -1 becomes 0 and 70000 becomes 65536. parameterAt,
    // parameterValue and parameterTexts take their bounds from here.
    return count < 0 ? 0 : count < 65536 ? count : 65536;
}

bool VstInstrument::parameterAt(int position, ParameterSlot& slot) {
    if (position < 0 || position >= parameterCount()) return false;
    slot = {position, host->parameterName(position), 0.0, 1.0};
    return true;
}

float VstInstrument::parameterValue(int index) {
    return index >= 0 && index < parameterCount() ? host->getParameter(index) : 0.0f;
}

ParameterTexts VstInstrument::parameterTexts(int index) {
    ParameterTexts t;
    if (index < 0 || index >= parameterCount()) return t;
    bool overran = false;
    t.name = host->checkedText(effGetParamName, index, overran);
    // Gathered with || after each call, so that a later text that fits cannot hide an earlier one
    // that overran.
    t.overran = t.overran || overran;
    t.label = host->checkedText(effGetParamLabel, index, overran);
    t.overran = t.overran || overran;
    t.display = host->checkedText(effGetParamDisplay, index, overran);
    t.overran = t.overran || overran;
    return t;
}

int VstInstrument::currentProgram() {
    return int(host->dispatch(effGetProgram));
}

std::string VstInstrument::programName(int program, bool& overran) {
    return host->checkedText(effGetProgramNameIndexed, program, overran);
}

bool VstInstrument::savePreset(std::vector<PresetFile>& files, std::string& /*error*/) {
    const std::vector<uint8_t> program = saveProgram(*host);
    // One file with an empty name; building the string from iterators keeps the zero bytes of the
    // binary program.
    files = {{"", std::string(program.begin(), program.end())}};
    return true;
}

void VstInstrument::printInfo(std::FILE* out) {
    render::printInfo(*host, out);
}

std::unique_ptr<Instrument> VstLibrary::instantiate(const HostSettings& settings,
                                                    std::string& error) {
    return VstInstrument::load(path, settings, error);
}

void VstLibrary::pin() {
    // RTLD_NOLOAD loads nothing: it gives a handle, and one more reference, only if the library is
    // already in the process. A pin before the first load therefore leaves pinned null, and a
    // later call tries again.
    if (pinned == nullptr)
        pinned = dlopen(PluginHost::loadPath(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace render
