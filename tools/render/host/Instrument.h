// A loaded instrument of either plug-in format, as the render loop, the reset between jobs and
// the worker drive it: VST 2.4 (VstInstrument) and LV2 (Lv2Instrument) behind one interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PluginCalls.h"
#include "Schedule.h"
#include "Timeline.h"

namespace render {

// Told around every call the render's thread makes into the plug-in for a block (VST 2.4: its
// events and its processing; LV2: run()), and around nothing else, to count or time them.
// Both run on the render's thread: they must not allocate, lock or log.
class AudioMeter {
  public:
    virtual void enter() noexcept = 0;
    virtual void leave() noexcept = 0;

  protected:
    ~AudioMeter() = default;
};

struct HostSettings {
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    bool verbose = false;         // log every callback the plug-in makes to stderr
    CallWatch* watch = nullptr;   // told of every call into the plug-in, when set
    AudioMeter* meter = nullptr;  // told around the block's calls, when set
};

// What a host learns of a plug-in it has just opened.
struct InstrumentFacts {
    const char* format = "";                       // "VST 2.4" or "LV2"
    int32_t uniqueId = 0, version = 0, flags = 0;  // VST 2.4 only
    int32_t numInputs = 0, numOutputs = 0, numParams = 0, numPrograms = 0;
    bool takesMidi = false;
    std::string name;
    std::string idText;  // the unique id as four characters when printable; an LV2 plug-in's URI
    std::string versionText;  // the version as a report gives it: VST 2.4's number, LV2's
                              // "minor.micro"
    // What a batch's resume digest covers: the library file, or every file of the LV2 bundle.
    std::vector<std::string> files;
};

// Where the song is at the first frame of a block, for plug-ins that follow the transport.
struct BlockTime {
    uint64_t frame = 0;
    double sampleRate = 44100.0;
    Timeline::Position position{0.0, 120.0, 0.0, 0.0, 4, 4};
    bool playing = true;  // false while the host runs a plug-in between songs
    bool first = false;   // the transport has just started (or jumped) here
};

// A file of a saved preset: a VST program is one file (name empty), an LV2 preset a bundle
// folder of files (names relative to it, no folders).
struct PresetFile {
    std::string name;
    std::string bytes;
};

// A parameter as the plug-in holds it.
struct ParameterValue {
    std::string name;
    float value = 0.0f;
};

// A parameter found by name: where the instrument keeps it and the values it takes (infinite
// where the plug-in gives no bound).
struct ParameterSlot {
    int index = -1;    // for setParameterAt()
    std::string name;  // as the plug-in reports it (an LV2 port's symbol)
    double minimum = 0.0, maximum = 1.0;
};

// A parameter's texts as the plug-in gives them for the value it holds now. VST 2.4: its name,
// label (the unit) and display; LV2: the port's name, its symbol and the value as a number.
struct ParameterTexts {
    std::string name, label, display;
    bool overran = false;  // a text filled the host's whole buffer and left no end in it
};

class Instrument {
  public:
    virtual ~Instrument() = default;  // stops and frees the instance in its format's order

    virtual InstrumentFacts facts() = 0;
    const HostSettings& settings() const { return settings_; }

    // While stopped: a new sample rate and block size. False, with `error`, when the instance
    // cannot be had at them (it then renders nothing).
    virtual bool setRateAndBlock(float sampleRate, int32_t blockSize, std::string& error) = 0;
    // Ready to process (VST 2.4: resumed; LV2: activated). The channel counts are read after.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool started() const = 0;
    virtual int inputCount() = 0;  // audio inputs now
    virtual int outputCount() = 0;

    // One block of `frames` (at most the block size) frames: the events (offsets below
    // `frames`, in time order), then the audio. inputs is one buffer per input, or null for
    // silence; outputs one per output, for the counts there were when the instance started.
    virtual void process(const std::vector<BlockEvent>& events, const BlockTime& time,
                         float** outputs, int32_t frames, float** inputs) = 0;

    // A job's set-up, while stopped. A preset is the bytes of a VST 2.4 program or bank file,
    // or for LV2 a preset's URI, label or bundle folder (`reference`; bytes empty).
    virtual bool loadPreset(const std::string& bytes, const std::string& reference,
                            std::string& error) = 0;
    // VST 2.4: the program number; LV2: the preset at that index of those --info lists.
    virtual bool selectProgram(int program, std::string& error) = 0;
    // By the name (or symbol, or index) the plug-in reports; the value in the parameter's own
    // range (0 to 1 for VST 2.4), checked. The message starts with `source`.
    virtual bool setParameter(const std::string& name, double value, const std::string& source,
                              std::string& error) = 0;
    virtual std::vector<ParameterValue> parameters() = 0;
    // The parameter by the name (or symbol, or index) setParameter() takes; false when none.
    virtual bool findParameter(const std::string& name, ParameterSlot& slot) = 0;
    // While a render runs, between two blocks: a parameter found by findParameter() to a value
    // already checked against its range. Allocates nothing.
    virtual void setParameterAt(int index, float value) = 0;
    // The parameters by position, from 0 to parameterCount() - 1, as findParameter() finds
    // them; false for one the host sets itself (an LV2 port for the sample rate, say).
    virtual int parameterCount() = 0;
    virtual bool parameterAt(int position, ParameterSlot& slot) = 0;
    // A parameter of a slot's index: the value the plug-in reports, and its texts.
    virtual float parameterValue(int index) = 0;
    virtual ParameterTexts parameterTexts(int index) = 0;
    // The program the plug-in says is current (-1 where the format has no such question: LV2),
    // and a program's name without selecting it (an LV2 preset's label).
    virtual int currentProgram() = 0;
    virtual std::string programName(int program, bool& overran) = 0;
    // The instrument's current settings as a preset that loadPreset() reads back.
    virtual bool savePreset(std::vector<PresetFile>& files, std::string& error) = 0;

    virtual void printInfo(std::FILE* out) = 0;

    // Notes what the instance holds now (programs, parameters, state), for restore().
    virtual void takeSnapshot() = 0;
    // All notes off and all sound off on every channel, then what the snapshot holds. Stopped.
    virtual void restore() = 0;

  protected:
    explicit Instrument(const HostSettings& settings) : settings_(settings) {}
    HostSettings settings_;
};

// A plug-in found and loaded once, from which the worker makes instance after instance.
class InstrumentLibrary {
  public:
    virtual ~InstrumentLibrary() = default;
    // A new instance at these settings, opened (rate and block size set); null with `error`.
    virtual std::unique_ptr<Instrument> instantiate(const HostSettings& settings,
                                                    std::string& error) = 0;
    // Keeps the plug-in's code loaded between instances (VST 2.4: a second hold on the library).
    virtual void pin() {}
};

// `plugin` names a VST 2.4 library, an LV2 plug-in URI or an LV2 bundle folder.
std::unique_ptr<InstrumentLibrary> openLibrary(const std::string& plugin,
                                               const HostSettings& settings, std::string& error);

}  // namespace render
