// The plug-in shell as a host sees it: the entry, the record, the answer
// of every opcode, the host callbacks, identity, capabilities and the output pins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Entry.h"
#include "TestHost.h"

// Allocation counting for the effClose test. The replacement covers the whole test program
// but only counts while a test asks it to; otherwise it is malloc and free.
namespace {
// This switch opens and closes the counting window. These atomics are constant-initialised, so
// they hold valid values even if an initialiser elsewhere in the program allocates before main
// runs.
std::atomic<bool> countingAllocations{false};
// Net count of blocks allocated minus blocks freed inside the counting window. A block allocated
// before the window and freed within it would push the count below zero, so long-lived allocations
// have to be made before counting starts.
std::atomic<long> liveAllocations{0};
// Address whose release is to be noticed. It is compared exactly, so it must be the start of the
// block as operator new returned it, not a pointer into its middle.
std::atomic<void*> watchedBlock{nullptr};
std::atomic<bool> watchedBlockFreed{false};
}  // namespace

// The default array form of new forwards to this one, so array allocations are counted as well.
void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhausted memory. Asking for
    // one byte gives a zero-sized request a unique, non-null address, as operator new requires.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // Counted only after the allocation has succeeded, so a throw leaves the balance unchanged.
    if (countingAllocations) ++liveAllocations;
    return p;
}

void operator delete(void* p) noexcept {
    // Deleting null is legal and has no matching allocation. Leaving here keeps the counter from
    // dropping by one for a block that never existed.
    if (p == nullptr) return;
    if (countingAllocations) {
        --liveAllocations;
        // The comparison is made before the memory goes back to malloc, while the address still
        // belongs to this block and cannot have been handed out again.
        if (p == watchedBlock) watchedBlockFreed = true;
    }
    std::free(p);
}

// Compilers may call this sized form when the type is known at the delete. It forwards to the
// unsized form, so a release is counted once whichever form is chosen, and the memory goes back to
// the same malloc heap.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace testhost {
namespace {

using namespace vst;

constexpr VstInt32 kCrvn = 0x4352564E;  // 'C' 'R' 'V' 'N', first character most significant
constexpr VstInt32 kNvEf = 0x4E764566;  // 'N' 'v' 'E' 'f'
constexpr VstInt32 kVstP = 0x56737450;  // 'V' 's' 't' 'P'

// ---- the entry ----

TEST(Entry, VersionAnsweredZeroGivesNullAfterExactlyOneCallback) {
    Host host;
    host.versionAnswer = 0;
    // The entry is called directly rather than through Plugin, because a refused start leaves no
    // effect to wrap. Host::callback is passed without an object, and the calls turn up in the
    // Host declared above.
    EXPECT_EQ(defaultEntry()(Host::callback), nullptr);
    ASSERT_EQ(host.calls.size(), 1u);
    const HostCall& call = host.calls[0];
    // The query comes before any instance exists, so the host is given a null effect. The
    // remaining arguments must be neutral as well.
    EXPECT_EQ(call.effect, nullptr);
    EXPECT_EQ(call.opcode, audioMasterVersion);
    EXPECT_EQ(call.index, 0);
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.ptr, nullptr);
    // Comparing bits is stricter than comparing floats: -0.0f equals 0.0f as a number but has a
    // different bit pattern and would fail here.
    EXPECT_EQ(bitsOf(call.opt), bitsOf(0.0f));
}

TEST(Entry, NullHostCallbackGivesNullAndCallsNothing) {
    Host host;
    EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
    EXPECT_TRUE(host.calls.empty());
}

TEST(Entry, AnyNonZeroVersionIsAcceptedWithTheVersionQueryAsOnlyCallback) {
    // The value -1 shows that the test on the answer is "not zero" rather than "greater than
    // zero", and 1 shows that no minimum version is demanded.
    for (VstIntPtr version : {VstIntPtr(1), VstIntPtr(-1), VstIntPtr(2400), VstIntPtr(1000000)}) {
        Host host;
        host.versionAnswer = version;
        AEffect* e = defaultEntry()(Host::callback);
        // ASSERT rather than EXPECT, since the lines below dereference e and would crash on null.
        ASSERT_NE(e, nullptr) << version;
        ASSERT_EQ(host.calls.size(), 1u) << version;
        EXPECT_EQ(host.calls[0].opcode, audioMasterVersion);
        EXPECT_EQ(host.calls[0].effect, nullptr);
        // No Plugin object owns this instance, so the test closes it by hand. The effect must not
        // be used after this call; only the host's record is read below.
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
        EXPECT_EQ(host.calls.size(), 1u) << "effClose calls the host";
    }
}

TEST(Entry, TwoInstancesAreIndependent) {
    // The Host is declared before the plug-ins, and locals are destroyed in reverse order, so it
    // is still alive when the instances shut down. The other tests keep the same order.
    Host host;
    Plugin a, b;
    ASSERT_NE(a.effect(), b.effect());
    ASSERT_NE(a.effect()->object, nullptr);
    ASSERT_NE(b.effect()->object, nullptr);
    EXPECT_NE(a.effect()->object, b.effect()->object);

    a.setParameter(4, 0.25f);
    EXPECT_EQ(a.getParameter(4), 0.25f);
    // 0.9 is the value parameter 4 starts with in program 0. If the two instances shared storage,
    // b would report the 0.25 just written to a.
    EXPECT_EQ(b.getParameter(4), 0.9f);
    b.setParameter(0, 0.7f);
    EXPECT_EQ(a.getParameter(0), 0.0f);

    // A writable array rather than a literal, because the dispatcher's pointer argument is a plain
    // void*, which a const string does not convert to.
    char renamed[] = "Only in a";
    a.dispatch(effSetProgramName, 0, 0, renamed);
    // Program names hold up to 24 characters, so the query uses 25 bytes: 24 for the text and one
    // for the terminator.
    EXPECT_TRUE(boundedText(textQuery(b, effGetProgramName, 0, 25), "Basic", 24));
    EXPECT_TRUE(boundedText(textQuery(a, effGetProgramName, 0, 25), "Only in a", 24));

    // Selecting program 10 in a must move neither b's program number nor b's live parameter, which
    // still holds the 0.7 written earlier.
    a.dispatch(effSetProgram, 0, 10);
    EXPECT_EQ(a.dispatch(effGetProgram), 10);
    EXPECT_EQ(b.dispatch(effGetProgram), 0);
    EXPECT_EQ(b.getParameter(0), 0.7f);
}

// ---- the record ----

TEST(Record, HoldsTheValuesOfTheRecordTable) {
    Host host;
    Plugin plugin;
    const AEffect& e = *plugin.effect();
    EXPECT_EQ(e.magic, kEffectMagic);
    // kVstP is spelled out as a number in this file, so this check would still fail if the
    // header's constant were changed along with the plug-in.
    EXPECT_EQ(e.magic, kVstP);
    EXPECT_NE(e.dispatcher, nullptr);
    EXPECT_NE(e.process, nullptr);
    EXPECT_NE(e.setParameter, nullptr);
    EXPECT_NE(e.getParameter, nullptr);
    EXPECT_EQ(e.numPrograms, 128);
    EXPECT_EQ(e.numParams, 11);
    EXPECT_EQ(e.numInputs, 0);
    EXPECT_EQ(e.numOutputs, 2);
    // 272 is 256 + 16, the synth flag and the replacing flag. The number pins the value a host
    // receives, while the next line ties it to the named flags. A further flag, such as one for an
    // editor, would break both.
    EXPECT_EQ(e.flags, 272);
    EXPECT_EQ(e.flags, effFlagsCanReplacing | effFlagsIsSynth);
    EXPECT_EQ(e.resvd1, 0);
    EXPECT_EQ(e.resvd2, 0);
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_EQ(e.realQualities, 0);
    EXPECT_EQ(e.offQualities, 0);
    EXPECT_EQ(bitsOf(e.ioRatio), bitsOf(1.0f));
    EXPECT_NE(e.object, nullptr);
    EXPECT_EQ(e.user, nullptr);
    EXPECT_EQ(e.uniqueID, kCrvn);
    EXPECT_EQ(e.version, 1);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_NE(e.processDoubleReplacing, nullptr);
    // The reserved tail is checked byte by byte, with the index in the message to show which byte
    // was left unset.
    for (std::size_t i = 0; i < sizeof e.future; ++i) EXPECT_EQ(e.future[i], 0) << i;
}

// ---- the dispatch table ----

enum class Arg {
    None,    // the pointer argument is null
    // Zero-filled means that any index, count or pointer the plug-in reads from the record is zero
    // or null.
    Zeroed,  // a zero-filled block, big enough for any record of the interface
    Text,    // a block holding the row's text
};

// One call to the dispatcher and its two expected answers. The text field is read only for
// Arg::Text rows and is null in the others. Two tests walk the same rows: one passes the row's
// pointer, the other replaces it with null.
struct OpcodeCase {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    Arg arg;
    const char* text;
    VstIntPtr answer;           // with the pointer of the row
    VstIntPtr answerNoPointer;  // the same call with a null pointer
};

// Extreme opcodes, indices and values for the tests below. They show up range checks that use only
// one bound, or arithmetic on an argument before it has been checked.
constexpr VstInt32 kInt32Max = std::numeric_limits<VstInt32>::max();
constexpr VstInt32 kInt32Min = std::numeric_limits<VstInt32>::min();

// Every opcode from 0 to 79 but effClose (tested on its own), in order, then opcodes without
// a case above and below the range. A fresh instance answers them in this order.
const OpcodeCase kOpcodes[] = {
    {effOpen, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effSetProgram, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetProgram, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effSetProgramName, 0, 0, 0.0f, Arg::Text, "Basic", 0, 0},
    {effGetProgramName, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effGetParamLabel, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effGetParamDisplay, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effGetParamName, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effGetVu, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effSetSampleRate, 0, 0, 44100.0f, Arg::None, nullptr, 0, 0},
    {effSetBlockSize, 0, 512, 0.0f, Arg::None, nullptr, 0, 0},
    {effMainsChanged, 0, 1, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditGetRect, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effEditOpen, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effEditClose, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditDraw, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effEditMouse, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditKey, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditIdle, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditTop, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditSleep, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effIdentify, 0, 0, 0.0f, Arg::None, nullptr, kNvEf, kNvEf},
    {effGetChunk, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effSetChunk, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    // 1 for every list. The null list is answered 1 as well (see InstrumentTest).
    {effProcessEvents, 0, 0, 0.0f, Arg::Zeroed, nullptr, 1, 1},
    {effCanBeAutomated, 0, 0, 0.0f, Arg::None, nullptr, 1, 1},
    {effString2Parameter, 0, 0, 0.0f, Arg::Text, "0.7", 0, 0},
    {effGetNumProgramCategories, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetProgramNameIndexed, 0, 0, 0.0f, Arg::Zeroed, nullptr, 1, 0},
    {effCopyProgram, 1, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effConnectInput, 0, 1, 0.0f, Arg::None, nullptr, 0, 0},
    {effConnectOutput, 0, 1, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetInputProperties, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effGetOutputProperties, 0, 0, 0.0f, Arg::Zeroed, nullptr, 1, 0},
    {effGetPlugCategory, 0, 0, 0.0f, Arg::None, nullptr, 2, 2},
    {effGetCurrentPosition, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetDestinationBuffer, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effOfflineNotify, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effOfflinePrepare, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effOfflineRun, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effProcessVarIo, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effSetSpeakerArrangement, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effSetBlockSizeAndSampleRate, 0, 512, 44100.0f, Arg::None, nullptr, 0, 0},
    {effSetBypass, 0, 1, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetEffectName, 0, 0, 0.0f, Arg::Zeroed, nullptr, 1, 0},
    {effGetErrorText, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effGetVendorString, 0, 0, 0.0f, Arg::Zeroed, nullptr, 1, 0},
    {effGetProductString, 0, 0, 0.0f, Arg::Zeroed, nullptr, 1, 0},
    {effGetVendorVersion, 0, 0, 0.0f, Arg::None, nullptr, 1000, 1000},
    {effVendorSpecific, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effCanDo, 0, 0, 0.0f, Arg::Text, "receiveVstEvents", 1, -1},
    {effGetTailSize, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effIdle, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetIcon, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effSetViewPosition, 10, 20, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetParameterProperties, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effKeysRequired, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetVstVersion, 0, 0, 0.0f, Arg::None, nullptr, 2400, 2400},
    {effEditKeyDown, 'a', 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEditKeyUp, 'a', 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effSetEditKnobMode, 0, 2, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetMidiProgramName, 0, 0, 0.0f, Arg::Zeroed, nullptr, 128, 0},
    {effGetCurrentMidiProgram, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, -1},
    {effGetMidiProgramCategory, 0, 0, 0.0f, Arg::Zeroed, nullptr, 17, 0},
    {effHasMidiProgramsChanged, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetMidiKeyName, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effBeginSetProgram, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effEndSetProgram, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetSpeakerArrangement, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effShellGetNextPlugin, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effStartProcess, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effStopProcess, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effSetTotalSampleToProcess, 0, 4410, 0.0f, Arg::None, nullptr, 4410, 4410},
    {effSetPanLaw, 0, 0, 0.5f, Arg::None, nullptr, 0, 0},
    {effBeginLoadBank, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effBeginLoadProgram, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {effSetProcessPrecision, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    {effGetNumMidiInputChannels, 0, 0, 0.0f, Arg::None, nullptr, 1, 1},
    {effGetNumMidiOutputChannels, 0, 0, 0.0f, Arg::None, nullptr, 0, 0},
    // Beyond the table: nothing runs.
    {80, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {81, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {90, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {128, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {1000, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {kInt32Max, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {-1, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {-2, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {-79, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
    {kInt32Min, 0, 0, 0.0f, Arg::Zeroed, nullptr, 0, 0},
};

// A block the plug-in may read and write as any of the interface's records.
struct Scratch {
    // Sixteen-byte alignment lets the character array stand in for records with pointer or double
    // members, which a plain char array would not guarantee.
    alignas(16) char bytes[1024];
    // The block is cleared first and at most 1023 characters are copied, so the last byte stays
    // zero and the text is terminated even if strncpy has to cut it short.
    explicit Scratch(const char* text = nullptr) {
        std::memset(bytes, 0, sizeof bytes);
        if (text != nullptr) std::strncpy(bytes, text, sizeof bytes - 1);
    }
};

TEST(Dispatch, TableCoversEveryOpcodeButCloseOnce) {
    // A multiset keeps duplicates, so an opcode listed twice counts as 2 and fails. A plain set
    // would hide the repeat.
    std::multiset<VstInt32> seen;
    for (const OpcodeCase& c : kOpcodes) seen.insert(c.opcode);
    // Only 0 to 79 are checked, so the out-of-range rows at the end of the table do not matter
    // here. effClose must be absent, because it would delete the instance in the middle of the
    // walk and leave the later rows calling into freed memory.
    for (VstInt32 op = 0; op <= 79; ++op)
        EXPECT_EQ(seen.count(op), op == effClose ? 0u : 1u) << "opcode " << op;
}

TEST(Dispatch, EveryOpcodeGivesItsAnswer) {
    Host host;
    // One instance serves the whole walk, so rows can depend on earlier ones: effGetProgram
    // answers 0 after the row before it has selected program 0, and effSetProgramName writes
    // "Basic", the name program 0 already has.
    Plugin plugin;
    int resumes = 0;
    for (const OpcodeCase& c : kOpcodes) {
        // A new block for each row, so nothing one opcode writes can become the input of the next.
        Scratch scratch(c.arg == Arg::Text ? c.text : nullptr);
        void* ptr = c.arg == Arg::None ? nullptr : scratch.bytes;
        EXPECT_EQ(plugin.dispatch(c.opcode, c.index, c.value, ptr, c.opt), c.answer)
            << "opcode " << c.opcode;
        // The comparison adds 1 for a row that switches the mains on and 0 otherwise. The table
        // has one such row, with value 1, so two host calls are expected in total: one version
        // query and one MIDI request.
        resumes += c.opcode == effMainsChanged && c.value != 0;
    }
    // The only host callbacks: the version query of the entry and one MIDI request per resume.
    EXPECT_EQ(host.count(audioMasterVersion), 1);
    EXPECT_EQ(host.count(audioMasterWantMidi), resumes);
    EXPECT_EQ(host.calls.size(), std::size_t(1 + resumes));
}

TEST(Dispatch, EveryOpcodeWithANullPointerGivesItsNeutralAnswer) {
    Host host;
    // A separate instance, so the results do not depend on the walk with real pointers. The
    // neutral answer is not always 0: effCanDo and effGetCurrentMidiProgram give -1, and opcodes
    // that ignore the pointer repeat their normal answer.
    Plugin plugin;
    for (const OpcodeCase& c : kOpcodes)
        EXPECT_EQ(plugin.dispatch(c.opcode, c.index, c.value, nullptr, c.opt), c.answerNoPointer)
            << "opcode " << c.opcode;
    // Nothing was renamed through the null pointers.
    EXPECT_TRUE(boundedText(textQuery(plugin, effGetProgramName, 0, 25), "Basic", 24));
}

// What a host can see of an instance without changing it.
struct Observed {
    std::vector<char> record;
    // Stored as bit patterns, so a NaN equals itself and a change from 0.0 to -0.0 is noticed.
    std::vector<uint32_t> parameters;
    VstIntPtr program;
    std::vector<std::string> programNames;
    std::size_t hostCalls;
    bool operator==(const Observed& o) const {
        return record == o.record && parameters == o.parameters && program == o.program &&
               programNames == o.programNames && hostCalls == o.hostCalls;
    }
};

// The snapshot is taken through the plug-in's own getters, so comparisons hold only as long as
// those queries change nothing themselves.
Observed observe(Plugin& plugin, const Host& host) {
    Observed o;
    const char* bytes = reinterpret_cast<const char*>(plugin.effect());
    // Copies the bytes of the public record, so a change to any field shows up without naming the
    // fields one by one.
    o.record.assign(bytes, bytes + sizeof(AEffect));
    for (VstInt32 i = 0; i < 11; ++i) o.parameters.push_back(bitsOf(plugin.getParameter(i)));
    o.program = plugin.dispatch(effGetProgram);
    for (VstInt32 p = 0; p < 128; ++p) {
        // 25 zeroed bytes hold a name of 24 characters and its terminator. If the query wrote
        // nothing, the entry would become an empty string rather than stale text.
        std::vector<char> name(25, 0);
        plugin.dispatch(effGetProgramNameIndexed, p, 0, name.data());
        o.programNames.emplace_back(name.data());
    }
    // Read after the queries above. Were one of them to call the host, a later snapshot would show
    // a higher count and fail the comparison.
    o.hostCalls = host.calls.size();
    return o;
}

// An instance that is not in its initial state, so that a reset would show.
void edit(Plugin& plugin) {
    // The program is selected first, so the parameter values and the new name go to program 3 and
    // not to program 0.
    plugin.dispatch(effSetProgram, 0, 3);
    plugin.setParameter(0, 0.45f);
    plugin.setParameter(9, 0.8f);
    char name[] = "Edited";
    plugin.dispatch(effSetProgramName, 0, 0, name);
}

TEST(Dispatch, OpcodesWithoutACaseChangeNothing) {
    Host host;
    Plugin plugin;
    edit(plugin);
    // Opcodes expected to fall through to the default answer. Gaps inside 0 to 79 are mixed with
    // values just outside, such as 80 and -1, and with both ends of the 32-bit range, which would
    // expose a table lookup lacking a bound on either side.
    const VstInt32 uncased[] = {9,  16, 17,  18,   20,        21, 28,  30,       31,
                                32, 36, 37,  43,   46,        53, 54,  55,       57,
                                80, 90, 100, 1000, kInt32Max, -1, -80, kInt32Min};
    for (VstInt32 op : uncased) {
        // Taken afresh for each opcode, so a failure is reported for the opcode that caused it and
        // not for those after it.
        const Observed before = observe(plugin, host);
        std::vector<char> buffer = sentinelBuffer(256);
        // Index, value, pointer and float are all set to something usable, so an opcode that did
        // act on its arguments would have a visible effect.
        EXPECT_EQ(plugin.dispatch(op, 3, 7, buffer.data(), 0.5f), 0) << "opcode " << op;
        EXPECT_TRUE(untouched(buffer)) << "opcode " << op;
        EXPECT_TRUE(observe(plugin, host) == before) << "opcode " << op;
    }
}

TEST(Dispatch, EditorOpcodesFindNoEditorAndLeaveThePointerAlone) {
    Host host;
    Plugin plugin;
    edit(plugin);
    const VstInt32 editor[] = {effEditGetRect, effEditOpen,  effEditClose,      effEditIdle,
                               effEditKeyDown, effEditKeyUp, effSetEditKnobMode};
    for (VstInt32 op : editor) {
        const Observed before = observe(plugin, host);
        std::vector<char> buffer = sentinelBuffer(256);
        // A real buffer is offered even to effEditGetRect, which in the interface hands back a
        // rectangle through this pointer. The buffer must keep its sentinel bytes, so a host
        // cannot mistake it for a valid answer.
        EXPECT_EQ(plugin.dispatch(op, 'x', 1, buffer.data(), 1.0f), 0) << "opcode " << op;
        EXPECT_TRUE(untouched(buffer)) << "opcode " << op;
        EXPECT_TRUE(observe(plugin, host) == before) << "opcode " << op;
    }
    // The flag in the record has to agree with the refusals above, since a host uses it to decide
    // whether to ask for an editor at all.
    EXPECT_EQ(plugin.effect()->flags & effFlagsHasEditor, 0);
}

TEST(Dispatch, OpenAndCloseChangeNoState) {
    Host host;
    Plugin plugin;
    edit(plugin);
    const Observed before = observe(plugin, host);
    // Sent twice to an edited instance: opening must neither reset the edits to defaults nor
    // behave differently when repeated.
    EXPECT_EQ(plugin.dispatch(effOpen), 0);
    EXPECT_EQ(plugin.dispatch(effOpen), 0);
    EXPECT_TRUE(observe(plugin, host) == before);
}

TEST(Dispatch, CloseReturnsOneOnceTheInstanceIsDeleted) {
    Host host;
    { Plugin warm; }  // process-wide tables are filled by the first instance, not counted here
    // Drops the calls made for the warm-up instance, so the final count of 1 refers to the
    // measured instance alone.
    host.calls.clear();
    host.calls.reserve(16);  // the host's own record of calls allocates nothing while counting

    // The counters are reset before the switch goes on and the checks wait until it is off,
    // because test assertions may allocate and would disturb the balance.
    liveAllocations = 0;
    watchedBlockFreed = false;
    countingAllocations = true;
    AEffect* e = defaultEntry()(Host::callback);
    // Read before closing, since the effect may not be touched once effClose has run. The null
    // checks keep a failed start from crashing inside the counting window; it is reported by the
    // ASSERT afterwards.
    void* object = e != nullptr ? e->object : nullptr;
    VstIntPtr closed = 0;
    if (e != nullptr) {
        e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0.0f);  // scratch buffers too
        watchedBlock = object;
        closed = e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    countingAllocations = false;
    // Cleared so that a later block at the same address cannot be taken for the watched one.
    watchedBlock = nullptr;

    ASSERT_NE(e, nullptr);
    EXPECT_EQ(closed, 1);
    // The balance alone would not say which block was released. This flag proves that the address
    // held in object went through operator delete during the window.
    EXPECT_TRUE(watchedBlockFreed) << "the instance was not deleted by effClose";
    EXPECT_EQ(liveAllocations, 0) << "blocks the instance allocated and did not release";
    EXPECT_EQ(host.calls.size(), 1u);  // the version query; closing calls nothing
}

TEST(Dispatch, ResumeAsksForMidiEveryTimeSuspendNever) {
    Host host;
    Plugin plugin;
    // Removes the entry's version query, so the counts below begin at zero.
    host.calls.clear();

    EXPECT_EQ(plugin.dispatch(effMainsChanged, 0, 1), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    // A reference into the vector, used only up to the next dispatch: a further host call appends
    // to calls and may move its elements.
    const HostCall& call = host.calls[0];
    EXPECT_EQ(call.effect, plugin.effect());
    EXPECT_EQ(call.opcode, audioMasterWantMidi);
    EXPECT_EQ(call.index, 0);
    EXPECT_EQ(call.value, 1);
    EXPECT_EQ(call.ptr, nullptr);
    EXPECT_EQ(bitsOf(call.opt), bitsOf(0.0f));

    // Suspending must not add a call, so the count stays at the 1 left by the first resume.
    EXPECT_EQ(plugin.dispatch(effMainsChanged, 0, 0), 0);
    EXPECT_EQ(host.calls.size(), 1u);

    // Two resumes in a row with no suspend between them each make a request, so the count goes
    // from 1 to 3. The plug-in may not skip the request because it is already running.
    EXPECT_EQ(plugin.dispatch(effMainsChanged, 0, 1), 0);
    EXPECT_EQ(plugin.dispatch(effMainsChanged, 0, 1), 0);
    EXPECT_EQ(host.count(audioMasterWantMidi), 3);

    // Any non-zero value resumes.
    EXPECT_EQ(plugin.dispatch(effMainsChanged, 0, 2), 0);
    // Adds the fifth request: 1 from the first resume, 2 from the repeated pair and 2 from the
    // values 2 and -1. The total of 5 calls also proves that nothing else was sent.
    EXPECT_EQ(plugin.dispatch(effMainsChanged, 0, -1), 0);
    EXPECT_EQ(host.count(audioMasterWantMidi), 5);
    EXPECT_EQ(host.calls.size(), 5u);
}

TEST(Dispatch, SuspendAndResumeLeaveSoundingNotesAlone) {
    Host host;
    Plugin paused, straight;
    // Both instances get the same rate, note and first block, so they reach the same state. The
    // pause is then the only difference between them.
    for (Plugin* p : {&paused, &straight}) {
        p->prepare(44100.0f, 256);
        p->send({{0x90, 57, 110, 0}});
        p->render(256);
    }
    paused.dispatch(effMainsChanged, 0, 0);
    paused.dispatch(effMainsChanged, 0, 1);
    // Any reset of phase, envelope or voices by the pause would make this second block differ from
    // that of the uninterrupted instance.
    const std::vector<float> a = paused.render(256), b = straight.render(256);
    ASSERT_EQ(a.size(), b.size());
    bool sounding = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << i;
        sounding = sounding || a[i] != 0.0f;
    }
    // Guards against an empty success: two silent blocks would also match bit for bit.
    EXPECT_TRUE(sounding);
}

TEST(Dispatch, SetProgramTakesOnlyNumbersBelow128) {
    Host host;
    Plugin plugin;
    plugin.setParameter(4, 0.25f);  // program 0's volume
    // 127 is the highest valid number. It is selected before the refusals, so that a wrongly
    // accepted value or a fall back to program 0 would be visible.
    EXPECT_EQ(plugin.dispatch(effSetProgram, 0, 127), 0);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 127);
    EXPECT_EQ(plugin.getParameter(4), 0.9f);  // program 127's values are live
    // Marks program 127 with an edit. A refusal that reloaded the program or reset its values
    // would lose this 0.5, even if the number stayed at 127.
    plugin.setParameter(1, 0.5f);
    std::vector<VstIntPtr> refusals{VstIntPtr(128),  VstIntPtr(-1),        VstIntPtr(129),
                                    VstIntPtr(1000), VstIntPtr(kInt32Max), VstIntPtr(kInt32Min)};
    // On 64-bit systems: negative values whose low 32 bits name a program.
    if (sizeof(VstIntPtr) == 8)
        for (const int64_t wide : {-(int64_t(1) << 32) + 5, std::numeric_limits<int64_t>::min()})
            refusals.push_back(VstIntPtr(wide));
    for (VstIntPtr refused : refusals) {
        EXPECT_EQ(plugin.dispatch(effSetProgram, 0, refused), 0) << refused;
        EXPECT_EQ(plugin.dispatch(effGetProgram), 127) << refused;
        EXPECT_EQ(plugin.getParameter(4), 0.9f) << refused;
        EXPECT_EQ(plugin.getParameter(1), 0.5f) << refused;
    }
    EXPECT_EQ(plugin.dispatch(effSetProgram, 0, 0), 0);
    // Returning to program 0 brings back the 0.25 set at the start, so edits belong to the program
    // that was current when they were made.
    EXPECT_EQ(plugin.getParameter(4), 0.25f);
}

TEST(Dispatch, SetTotalSampleToProcessAnswersTheValue) {
    Host host;
    Plugin plugin;
    std::vector<VstIntPtr> values{VstIntPtr(4410), VstIntPtr(0),         VstIntPtr(1),
                                  VstIntPtr(-1),   VstIntPtr(kInt32Max), VstIntPtr(kInt32Min)};
    // The value is pointer-sized: on 64-bit systems all 64 bits come back.
    if (sizeof(VstIntPtr) == 8)
        for (const int64_t wide : {int64_t(0x123456789), std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::min()})
            values.push_back(VstIntPtr(wide));
    for (VstIntPtr v : values) EXPECT_EQ(plugin.dispatch(effSetTotalSampleToProcess, 0, v), v);
}

TEST(Dispatch, CanBeAutomatedForAnyIndex) {
    Host host;
    Plugin plugin;
    // Indices 0 and 10 are the ends of the 11 parameters, and the others lie outside. The answer
    // stays 1 throughout, so the index is not checked against the parameter count.
    for (VstInt32 index : {0, 10, 11, 500, -1, kInt32Max, kInt32Min})
        EXPECT_EQ(plugin.dispatch(effCanBeAutomated, index), 1) << index;
}

TEST(Dispatch, GetSpeakerArrangementWritesNullIntoBothCells) {
    Host host;
    Plugin plugin;
    // Real records filled with sentinel bytes, so a plug-in that filled in an arrangement instead
    // of clearing the host's pointer would be caught.
    auto inputArrangement = sentinelRecord<VstSpeakerArrangement>();
    auto outputArrangement = sentinelRecord<VstSpeakerArrangement>();
    VstSpeakerArrangement* input = &inputArrangement;
    VstSpeakerArrangement* output = &outputArrangement;
    // The opcode carries two pointers to pointers: the address of the input cell travels as an
    // integer in the value argument, that of the output cell in the pointer argument.
    EXPECT_EQ(
        plugin.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input), &output),
        0);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(output, nullptr);
    // The arrangements the cells pointed at are not written.
    EXPECT_TRUE(sameBytes(inputArrangement, sentinelRecord<VstSpeakerArrangement>()));
    EXPECT_TRUE(sameBytes(outputArrangement, sentinelRecord<VstSpeakerArrangement>()));

    // One cell only: that one is cleared, the missing one is not needed.
    output = &outputArrangement;
    EXPECT_EQ(plugin.dispatch(effGetSpeakerArrangement, 0, 0, &output), 0);
    EXPECT_EQ(output, nullptr);
    input = &inputArrangement;
    EXPECT_EQ(
        plugin.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input), nullptr),
        0);
    EXPECT_EQ(input, nullptr);
}

TEST(Dispatch, ProcessAndProcessDoubleReplacingLeaveTheOutputsAlone) {
    Host host;
    Plugin plugin;
    plugin.prepare(44100.0f, 64);
    plugin.send({{0x90, 60, 100, 0}});
    // Leaves a note playing, so a process call that rendered or mixed audio would have something
    // to write.
    plugin.render(64);  // a voice is sounding

    constexpr std::size_t n = 64;
    std::vector<float> in0(n, 0.5f), in1(n, -0.5f), out0(n), out1(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Starts at 0.5 and steps by one bit pattern per sample, so each value in the block is
        // distinct and even a shifted copy would be noticed.
        out0[i] = floatOfBits(0x3F000000u + uint32_t(i));
        // A NaN never equals itself, so these can only be compared as bits. Even adding silence
        // could alter a sample or its payload, whereas leaving the buffer alone keeps the exact
        // pattern.
        out1[i] = floatOfBits(0x7FC00000u + uint32_t(i));  // NaNs with payloads
    }
    const std::vector<float> was0 = out0, was1 = out1;
    float* inputs[2] = {in0.data(), in1.data()};
    float* outputs[2] = {out0.data(), out1.data()};
    AEffect* e = plugin.effect();
    e->process(e, inputs, outputs, VstInt32(n));
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(bitsOf(out0[i]), bitsOf(was0[i])) << i;
        EXPECT_EQ(bitsOf(out1[i]), bitsOf(was1[i])) << i;
    }
    // Null channel arrays with a non-zero length must be tolerated. There is no result to check;
    // reaching the next line is the test.
    e->process(e, nullptr, nullptr, VstInt32(n));

    std::vector<double> d0(n), d1(n);
    for (std::size_t i = 0; i < n; ++i) {
        d0[i] = 0.125 * double(i);
        d1[i] = -1.0e300;
    }
    const std::vector<double> dwas0 = d0, dwas1 = d1;
    std::vector<double> din(n, 0.25);
    double* dinputs[2] = {din.data(), din.data()};
    double* doutputs[2] = {d0.data(), d1.data()};
    e->processDoubleReplacing(e, dinputs, doutputs, VstInt32(n));
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(bitsOf(d0[i]), bitsOf(dwas0[i])) << i;
        EXPECT_EQ(bitsOf(d1[i]), bitsOf(dwas1[i])) << i;
    }
    e->processDoubleReplacing(e, nullptr, nullptr, VstInt32(n));
    // The input must be intact too, which rules out the plug-in using it as working space.
    EXPECT_EQ(in0, std::vector<float>(n, 0.5f));
}

// ---- identity and capabilities ----

TEST(Identity, NumbersOfTheIdentityTable) {
    Host host;
    Plugin plugin;
    EXPECT_EQ(plugin.dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(plugin.dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(plugin.dispatch(effGetPlugCategory), 2);
    EXPECT_EQ(plugin.dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(plugin.dispatch(effIdentify), kNvEf);
    EXPECT_EQ(plugin.dispatch(effGetNumMidiInputChannels), 1);
    EXPECT_EQ(plugin.dispatch(effGetNumMidiOutputChannels), 0);
    EXPECT_EQ(plugin.dispatch(effGetTailSize), 0);
    EXPECT_EQ(plugin.effect()->uniqueID, kCrvn);
}

// A fixed text and the most characters its opcode may write, not counting the terminator. For
// limit 32 the written field is therefore 33 bytes.
struct NameCase {
    VstInt32 opcode;
    const char* text;
    int limit;
};

const NameCase kNames[] = {
    {effGetEffectName, "Corvane", 32},
    {effGetVendorString, "Ostreva", 64},
    {effGetProductString, "Corvane Instrument", 64},
};

TEST(Identity, NamesFillExactlyLimitPlusOneBytes) {
    Host host;
    Plugin plugin;
    for (const NameCase& c : kNames) {
        // A starting value the plug-in is not expected to answer, so a result that was never
        // stored would fail the check for 1.
        VstIntPtr result = -7;
        const std::vector<char> buffer =
            textQuery(plugin, c.opcode, 0, std::size_t(c.limit) + 16, &result);
        EXPECT_EQ(result, 1) << "opcode " << c.opcode;
        EXPECT_TRUE(boundedText(buffer, c.text, c.limit)) << "opcode " << c.opcode;
        // Nothing else in the call is looked at.
        const std::vector<char> again =
            textQuery(plugin, c.opcode, 77, std::size_t(c.limit) + 16, &result, 99);
        EXPECT_EQ(result, 1);
        // The whole buffers are compared, including the bytes after the text, so both calls must
        // have written exactly the same region.
        EXPECT_EQ(again, buffer);
    }
}

TEST(Identity, NamesWithoutABufferAnswerZero) {
    Host host;
    Plugin plugin;
    for (const NameCase& c : kNames)
        EXPECT_EQ(plugin.dispatch(c.opcode, 0, 0, nullptr), 0) << "opcode " << c.opcode;
}

struct CanDoCase {
    const char* text;
    VstIntPtr answer;
};

// Three capabilities are answered 1 and the rest -1. The near misses differ by letter case, a
// plural or a single space at either end, so matching must be exact and not by prefix, trimmed or
// case-insensitive.
const CanDoCase kCanDo[] = {
    {"receiveVstEvents", 1},
    {"receiveVstMidiEvent", 1},
    {"midiProgramNames", 1},
    {"receiveVstTimeInfo", -1},
    {"sendVstMidiEvent", -1},
    {"sendVstEvents", -1},
    {"offline", -1},
    {"bypass", -1},
    {"", -1},
    {"ReceiveVstEvents", -1},
    {"RECEIVEVSTEVENTS", -1},
    {"receiveVstEvent", -1},
    {"receiveVstEvents ", -1},
    {" receiveVstEvents", -1},
    {"receiveVstMidiEvents", -1},
    {"midiProgramName", -1},
    {"MidiProgramNames", -1},
    {"midiKeyBasedInstrumentControl", -1},
    {"plugAsChannelInsert", -1},
    {"plugAsSend", -1},
    {"1in2out", -1},
    {"0in2out", -1},
    {"sendVstTimeInfo", -1},
};

TEST(Identity, CanDoTable) {
    Host host;
    Plugin plugin;
    for (const CanDoCase& c : kCanDo) {
        // Copied with its terminator into writable memory, since the dispatcher takes a non-const
        // pointer, and then compared to show that the query was not altered.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        const std::vector<char> was = text;
        EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, text.data()), c.answer) << '"' << c.text << '"';
        EXPECT_EQ(text, was) << "canDo wrote into \"" << c.text << '"';
    }
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, nullptr), -1);
}

// Builds the record a successful query should leave: sentinel bytes where nothing may be written,
// the label field cleared and then filled, and the two flags set. The label must be shorter than
// the field, because memcpy does not check the length.
VstPinProperties expectedPin(const std::string& label) {
    auto pin = sentinelRecord<VstPinProperties>();
    std::memset(pin.label, 0, sizeof pin.label);
    std::memcpy(pin.label, label.data(), label.size());
    pin.flags = kVstPinIsActive | kVstPinIsStereo;
    return pin;
}

TEST(Identity, OutputPinsAreOneActiveStereoPair) {
    Host host;
    Plugin plugin;
    struct {
        VstInt32 index;
        // The label number is the index plus one, negative indices included: -1 gives "Corv 0" and
        // -10 gives "Corv -9". Only the upper bound is enforced, as the next test shows.
        const char* label;
    } const pins[] = {{0, "Corv 1"}, {1, "Corv 2"}, {-1, "Corv 0"}, {-10, "Corv -9"}};
    for (const auto& c : pins) {
        auto pin = sentinelRecord<VstPinProperties>();
        EXPECT_EQ(plugin.dispatch(effGetOutputProperties, c.index, 0, &pin), 1) << c.index;
        // All 64 bytes of the label are written; arrangementType, shortLabel and future are not.
        EXPECT_TRUE(boundedText(pin.label, sizeof pin.label, c.label, 63)) << c.index;
        EXPECT_EQ(pin.flags, 3) << c.index;
        // A byte comparison against the expected record, which also proves that the fields outside
        // the label and flags kept their sentinels.
        EXPECT_TRUE(sameBytes(pin, expectedPin(c.label))) << c.index;
    }
}

TEST(Identity, OutputIndexTwoAndAboveIsRefusedAndTheRecordUntouched) {
    Host host;
    Plugin plugin;
    // 2 is the first index beyond the stereo pair. kInt32Max has no 32-bit successor, so the index
    // has to be refused before a label number is derived from it.
    for (VstInt32 index : {2, 3, 16, 1000, kInt32Max}) {
        auto pin = sentinelRecord<VstPinProperties>();
        EXPECT_EQ(plugin.dispatch(effGetOutputProperties, index, 0, &pin), 0) << index;
        EXPECT_TRUE(sameBytes(pin, sentinelRecord<VstPinProperties>())) << index;
    }
    EXPECT_EQ(plugin.dispatch(effGetOutputProperties, 0, 0, nullptr), 0);
}

TEST(Identity, NoInputProperties) {
    Host host;
    Plugin plugin;
    // Index -1 is refused here, although the output query accepts it. With no inputs, no index is
    // valid.
    for (VstInt32 index : {0, 1, 2, -1}) {
        auto pin = sentinelRecord<VstPinProperties>();
        EXPECT_EQ(plugin.dispatch(effGetInputProperties, index, 0, &pin), 0) << index;
        EXPECT_TRUE(sameBytes(pin, sentinelRecord<VstPinProperties>())) << index;
    }
}

// Every identity and capability answer, with the bytes written, in one comparable list.
std::vector<std::string> identityAnswers(Plugin& plugin) {
    std::vector<std::string> answers;
    static const char none[1] = {0};
    // Joins the label, the result and the raw bytes into one string. The explicit length keeps
    // embedded zero bytes, so two answers that differ only after a terminator still compare as
    // different.
    auto add = [&](const std::string& what, VstIntPtr result, const void* bytes, std::size_t n) {
        answers.push_back(what + " -> " + std::to_string(result) + " " +
                          std::string(static_cast<const char*>(bytes), n));
    };
    // The casts give the braced list one element type, so the loop works whichever enumerations
    // the names come from. These opcodes write no bytes, hence the length of 0.
    for (VstInt32 op : {VstInt32(effIdentify), VstInt32(effGetPlugCategory),
                        VstInt32(effGetVstVersion), VstInt32(effGetVendorVersion),
                        VstInt32(effGetNumMidiInputChannels), VstInt32(effGetNumMidiOutputChannels),
                        VstInt32(effGetTailSize), VstInt32(effCanBeAutomated)})
        add("opcode " + std::to_string(op), plugin.dispatch(op), none, 0);
    for (const NameCase& c : kNames) {
        VstIntPtr result = 0;
        const std::vector<char> buffer = textQuery(plugin, c.opcode, 0, 80, &result);
        add("name " + std::to_string(c.opcode), result, buffer.data(), buffer.size());
    }
    for (const CanDoCase& c : kCanDo) {
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        add(std::string("canDo ") + c.text, plugin.dispatch(effCanDo, 0, 0, text.data()), none, 0);
    }
    for (VstInt32 op : {VstInt32(effGetInputProperties), VstInt32(effGetOutputProperties)})
        for (VstInt32 index : {0, 1, 2}) {
            // A sentinel record for each query, so a refused index contributes unchanged sentinels
            // and an accepted one contributes the exact bytes written.
            auto pin = sentinelRecord<VstPinProperties>();
            const VstIntPtr result = plugin.dispatch(op, index, 0, &pin);
            add("pin " + std::to_string(op) + "/" + std::to_string(index), result, &pin,
                sizeof pin);
        }
    // The record itself is included, so it may not change during the instance's life either. The 0
    // only fills the result column, as no call is made for this entry.
    add("record", 0, plugin.effect(), sizeof(AEffect));
    return answers;
}

TEST(Identity, AnswersStayTheSameWhateverTheHostDoes) {
    Host host;
    Plugin plugin;
    const std::vector<std::string> initial = identityAnswers(plugin);
    // The terms are the plain opcodes, the names, the canDo texts, two pin opcodes with three
    // indices each, and the record: 8 + 3 + 23 + 6 + 1 = 41. A query added to the helper needs
    // this sum adjusted, or the test stops here.
    ASSERT_EQ(initial.size(), 8 + 3 + sizeof kCanDo / sizeof kCanDo[0] + 6 + 1);

    struct Step {
        const char* what;
        VstInt32 opcode;
        VstIntPtr value;
        float opt;
    } const steps[] = {
        {"resume", effMainsChanged, 1, 0.0f},      {"suspend", effMainsChanged, 0, 0.0f},
        {"48 kHz", effSetSampleRate, 0, 48000.0f}, {"block size", effSetBlockSize, 128, 0.0f},
        {"program 5", effSetProgram, 5, 0.0f},     {"44.1 kHz", effSetSampleRate, 0, 44100.0f},
        {"resume", effMainsChanged, 1, 0.0f},      {"program 127", effSetProgram, 127, 0.0f},
    };
    // The steps build on one another without a reset, so the answers are compared after a growing
    // history of rate, block size and program changes and not just after single ones.
    for (const Step& s : steps) {
        plugin.dispatch(s.opcode, 0, s.value, nullptr, s.opt);
        EXPECT_EQ(identityAnswers(plugin), initial) << "after " << s.what;
    }
    plugin.setParameter(0, 0.8f);
    plugin.send({{0x90, 64, 100, 0}});
    // The note has to be rendered, since events alone might only be queued. After this the
    // instance has an edited parameter and has processed audio.
    plugin.render(128);
    EXPECT_EQ(identityAnswers(plugin), initial) << "after a parameter change and a note";
}

}  // namespace
}  // namespace testhost
