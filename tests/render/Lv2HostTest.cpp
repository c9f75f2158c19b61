// The LV2 host against Corvane.lv2, whose sound must be the VST 2.4 plug-in's to the bit, and
// against a Debian drum kit that loads its samples through the worker.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Instrument.h"
#include "Lv2Library.h"

namespace render {
namespace {

namespace fs = std::filesystem;

// Every channel of a render, one after another, block by block.
struct Rendered {
    // One entry for each output, holding its samples for the whole render without gaps between
    // blocks.
    std::vector<std::vector<float>> channels;
    // Set when the plug-in could not be opened or a parameter was refused; channels is then empty.
    // Tests look at it first, since two empty renders would compare as equal.
    std::string error;
};

// Found through LV2_PATH, which the fixture points at the bundles just built.
constexpr const char* kUri = "urn:ostreva:corvane";

// A MIDI message at a frame counted from the start of the song; blocksOf turns that into a block
// and an offset within it.
struct Message {
    uint64_t frame;
    uint8_t status, data1, data2;
};

// A few overlapping notes, one of them across a block edge, and a controller.
const std::vector<Message> kSong = {
    {0, 0x90, 60, 100},   {130, 0x90, 64, 90},  {511, 0x90, 67, 80},
    {512, 0xB0, 1, 64},   {4000, 0x80, 60, 0},  {9000, 0x90, 72, 127},
    {15000, 0x80, 64, 0}, {15000, 0x80, 67, 0}, {20000, 0x80, 72, 0}};
// Leaves 4000 frames after the last note-off for the release. In blocks of 512 this makes 47, the
// last of 448 frames; blocks of 64 and of 1000 come out even.
constexpr uint64_t kFrames = 24000;

// Cuts a song into the events of each block, keeping blocks without events. With blocks of 512,
// frame 511 goes to block 0 at offset 511 and frame 512 to block 1 at offset 0. Nothing is sorted,
// so the song must be in frame order, and each message must lie before `frames`, or its block does
// not exist.
std::vector<std::vector<BlockEvent>> blocksOf(const std::vector<Message>& song, int32_t block,
                                              uint64_t frames) {
    // Rounded up, so that a remainder gets a block of its own: 24000 frames in blocks of 512 give
    // 47, not 46.
    std::vector<std::vector<BlockEvent>> blocks((frames + uint64_t(block) - 1) / uint64_t(block));
    for (const Message& m : song)
        blocks[m.frame / uint64_t(block)].push_back(
            {int32_t(m.frame % uint64_t(block)), {m.status, m.data1, m.data2}, 3});
    return blocks;
}

// Works out the transport from the block's number alone, not by adding up, so both plug-in formats
// are given exactly the same time for the same block.
BlockTime timeAt(std::size_t index, float rate, int32_t block) {
    BlockTime t;
    t.frame = uint64_t(index) * uint64_t(block);
    t.sampleRate = rate;
    // 120 beats a minute are 2 quarters a second, so frame 44100 at 44100 Hz is quarter 2.
    const double quarters = double(t.frame) / double(rate) * 2.0;  // 120 beats a minute
    // The bar comes from rounding down to whole bars of four quarters: at quarter 9.5 the bar is
    // number 2, counted from 0, and starts at quarter 8.
    t.position = {quarters, 120.0, std::floor(quarters / 4.0) * 4.0, std::floor(quarters / 4.0),
                  4,        4};
    t.first = index == 0;
    return t;
}

// The last block is cut short where `frames` end, as a render's last block may be.
Rendered renderWith(Instrument& instrument, const std::vector<std::vector<BlockEvent>>& blocks,
                    uint64_t frames = kFrames) {
    Rendered out;
    // Taken from the instrument, so `blocks` must have been cut with the size it is set to now;
    // otherwise event offsets and times would not fit.
    const int32_t block = instrument.settings().blockSize;
    instrument.start();
    const int channels = instrument.outputCount();
    out.channels.assign(std::size_t(channels), {});
    // One full block for each output, used again for every block. The vectors are not resized
    // after this, so the pointers taken from them stay good for the whole render.
    std::vector<std::vector<float>> buffers(std::size_t(channels),
                                            std::vector<float>(std::size_t(block), 0.0f));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Unsigned, so `frames` must be the count the blocks were cut for; with more blocks than
        // that, the subtraction would wrap to a huge number. For block 46 of 512 it gives 24000 -
        // 23552 = 448.
        const uint64_t left = frames - uint64_t(i) * uint64_t(block);
        const int32_t n = left < uint64_t(block) ? int32_t(left) : block;
        instrument.process(blocks[i], timeAt(i, instrument.settings().sampleRate, block),
                           pointers.data(), n, nullptr);
        // Only the n frames just rendered are copied; after a short last block the rest of the
        // buffer is not part of this render.
        for (int c = 0; c < channels; ++c)
            out.channels[std::size_t(c)].insert(out.channels[std::size_t(c)].end(),
                                                buffers[std::size_t(c)].begin(),
                                                buffers[std::size_t(c)].begin() + n);
    }
    // Stopping here lets the same instrument be rendered again from start(), as several tests do
    // when they compare two renders.
    instrument.stop();
    return out;
}

// Compares bytes, not values: 0.0 and -0.0 differ here although == calls them equal. Sizes are
// compared first because memcmp reads the length of a's channel from both. Two renders without
// channels count as the same.
bool sameBits(const Rendered& a, const Rendered& b) {
    if (a.channels.size() != b.channels.size()) return false;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        if (a.channels[c].size() != b.channels[c].size() ||
            std::memcmp(a.channels[c].data(), b.channels[c].data(),
                        a.channels[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

// The largest absolute sample over all channels, 0 for an empty render. It tells real sound from
// two silent renders that happen to match.
float peak(const Rendered& r) {
    float p = 0.0f;
    for (const auto& channel : r.channels)
        for (float v : channel) p = std::fmax(p, std::fabs(v));
    return p;
}

HostSettings at(float rate, int32_t block) {
    HostSettings s;
    s.sampleRate = rate;
    s.blockSize = block;
    return s;
}

// The same blocks through Corvane.so, its parameters set by index, through the same interface.
Rendered renderVst(float rate, int32_t block, const std::vector<std::pair<int, float>>& parameters,
                   const std::vector<std::vector<BlockEvent>>& blocks, uint64_t frames) {
    Rendered out;
    // Declared before the instrument, so it is destroyed after it: the plug-in's code must stay
    // loaded until its instance is gone.
    std::unique_ptr<InstrumentLibrary> library =
        openLibrary(CORVANE_VST_PATH, at(rate, block), out.error);
    // If the library did not open, instantiate is skipped and out.error keeps the reason from
    // openLibrary.
    std::unique_ptr<Instrument> vst =
        library != nullptr ? library->instantiate(at(rate, block), out.error) : nullptr;
    if (vst == nullptr) return out;
    // A name made only of digits picks the parameter by its index, the same number the LV2 side
    // uses for its control inputs.
    for (const auto& [index, value] : parameters)
        if (!vst->setParameter(std::to_string(index), value, "test", out.error)) return out;
    return renderWith(*vst, blocks, frames);
}

// Gives each test a fresh scratch folder for bundles it writes, and helpers that open the library
// and make instruments from it. A test keeps the library in a variable declared before its
// instruments, so that it outlives them.
class Lv2HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bundles just built, and no other copy of the plug-in.
        setenv("LV2_PATH", CORVANE_LV2_DIR, 1);
        // mkdtemp writes the folder's real name over the X's, so this must be an array that can be
        // changed, not a pointer to a literal.
        char pattern[] = "/tmp/lv2-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override { fs::remove_all(scratch); }

    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value. A
    // failure therefore returns null, and the caller has to check for it before use.
    std::unique_ptr<InstrumentLibrary> open(const std::string& plugin) {
        std::string error;
        auto library = openLv2Library(plugin, at(44100.0f, 512), error);
        EXPECT_NE(library, nullptr) << error;
        return library;
    }
    // May be called several times on one library, each time for a separate instrument with its own
    // rate and block size. Returns null on failure, as open does.
    std::unique_ptr<Instrument> make(InstrumentLibrary& library, float rate, int32_t block) {
        std::string error;
        auto instrument = library.instantiate(at(rate, block), error);
        EXPECT_NE(instrument, nullptr) << error;
        return instrument;
    }
    // Makes the missing folders first, so a test can write a bundle's manifest in one call.
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    fs::path scratch;
};

// Renders the song through both formats with the same blocks and parameters and compares every
// bit, once with the plug-in found by URI and once by the path of its bundle.
TEST_F(Lv2HostTest, RendersExactlyAsTheVstPluginByUriAndByBundle) {
    struct Case {
        float rate;
        int32_t block;  // 24000 frames in all: the last block short but for 64
        std::vector<std::pair<int, float>> parameters;  // VST index = control input number
        bool moved;  // made at 44100 Hz and blocks of 512, then set to these: made anew
    };
    const Case cases[] = {{44100.0f, 512, {}, false},
                          {48000.0f, 64, {{0, 0.7f}, {9, 0.8f}, {10, 0.3f}}, false},
                          {96000.0f, 1000, {{1, 0.25f}, {5, 0.1f}, {7, 0.6f}}, true}};
    for (const std::string& name : {std::string(kUri), std::string(CORVANE_LV2_BUNDLE)}) {
        auto library = open(name);
        ASSERT_NE(library, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " at " + std::to_string(int(c.rate)) + " Hz, blocks of " +
                         std::to_string(c.block));
            // The same event lists go to both plug-ins, so a difference can only come from the
            // plug-ins or their hosts.
            const auto blocks = blocksOf(kSong, c.block, kFrames);
            const Rendered vst = renderVst(c.rate, c.block, c.parameters, blocks, kFrames);
            ASSERT_TRUE(vst.error.empty()) << vst.error;
            auto instrument =
                c.moved ? make(*library, 44100.0f, 512) : make(*library, c.rate, c.block);
            ASSERT_NE(instrument, nullptr);
            std::string error;
            for (const auto& [index, value] : c.parameters)
                ASSERT_TRUE(instrument->setParameter(std::to_string(index), value, "test", error))
                    << error;
            // The parameters were set before the move, so it must carry them over to the new
            // instance. The VST side got them at the final rate from the start, and lost values
            // would show as different sound.
            if (c.moved) {
                ASSERT_TRUE(instrument->setRateAndBlock(c.rate, c.block, error)) << error;
            }
            const Rendered lv2 = renderWith(*instrument, blocks);
            // Silence on both sides would also match to the bit, so there must be something to
            // hear.
            EXPECT_GT(peak(lv2), 0.01f);
            EXPECT_TRUE(sameBits(vst, lv2));
        }
    }
}

// 4003 events fall into the first block of 512: two note-ons, 200 frames with 20 controller
// messages each, and a note-off. The VST plug-in, given the same lists, shows what the result must
// be.
TEST_F(Lv2HostTest, ABlockOfManyEventsLosesNone) {
    // More than the sequence's first room holds: it grows, and every event arrives.
    std::vector<Message> busy = {{0, 0x90, 60, 100}, {0, 0x90, 67, 100}};
    // The remainder keeps each value within the 7 bits of a MIDI data byte: i = 199 and repeat =
    // 19 give 218, sent as 90. Within a frame the values differ, so the order of arrival counts as
    // well.
    for (uint8_t i = 0; i < 200; ++i)
        for (int repeat = 0; repeat < 20; ++repeat)
            busy.push_back({uint64_t(1 + i), 0xB0, 74, uint8_t((i + repeat) % 128)});
    // The last event of the crowded block. If the end of the list were cut off, note 60 would go
    // on sounding and the renders would differ.
    busy.push_back({300, 0x80, 60, 0});
    auto library = open(kUri);
    ASSERT_NE(library, nullptr);
    const auto blocks = blocksOf(busy, 512, 8192);
    const Rendered vst = renderVst(44100.0f, 512, {}, blocks, 8192);
    ASSERT_TRUE(vst.error.empty()) << vst.error;
    auto instrument = make(*library, 44100.0f, 512);
    ASSERT_NE(instrument, nullptr);
    EXPECT_TRUE(sameBits(vst, renderWith(*instrument, blocks, 8192)));
}

// Errors must say what was looked for and where. The bundles written here go wrong in two stages:
// some cannot be opened at all, others open but cannot be instantiated.
TEST_F(Lv2HostTest, NamesWhatItCannotFindOrGive) {
    std::string error;
    EXPECT_EQ(openLv2Library("urn:nowhere:at-all", at(44100.0f, 512), error), nullptr);
    EXPECT_NE(error.find("urn:nowhere:at-all"), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("searched LV2_PATH: ") + CORVANE_LV2_DIR), std::string::npos)
        << error;

    // Shared by all the manifests; on its own it is valid Turtle that declares no plug-in, which
    // is what none.lv2 needs.
    const std::string prefixes =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";
    // The real plug-in binary, so that a refusal comes from what the manifest says and not from a
    // file that is not there. The bundle's path must be absolute for this to be a proper file URI.
    const std::string binary = "file://" + std::string(CORVANE_LV2_BUNDLE) + "/Corvane.so";
    write(scratch / "two.lv2/manifest.ttl",
          prefixes + "<urn:test:one> a lv2:Plugin ; lv2:binary <" + binary + "> .\n" +
              "<urn:test:two> a lv2:Plugin ; lv2:binary <" + binary + "> .\n");
    write(scratch / "none.lv2/manifest.ttl", prefixes);
    // One output and the thing it cannot do without.
    auto needing = [&](const std::string& uri, const std::string& more) {
        // The description stays open after the port: text starting with a semicolon adds another
        // property of the plug-in, and text starting with a comma adds another port to the list.
        return prefixes + "<" + uri +
               "> a lv2:Plugin , lv2:InstrumentPlugin ; doap:name \"Needy\" ; " + "lv2:binary <" +
               binary + "> ;\n  lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; " +
               "lv2:symbol \"out\" ; lv2:name \"Out\" ]" + more + " .\n";
    };
    write(scratch / "feature.lv2/manifest.ttl",
          needing("urn:test:feature", " ;\n  lv2:requiredFeature <urn:x:y>"));
    // The second port has index 1 because port 0 is already the output; its type is one the host
    // does not know.
    write(scratch / "port.lv2/manifest.ttl",
          needing("urn:test:port",
                  " , [ a lv2:InputPort , <urn:x:Port> ; lv2:index 1 ; "
                  "lv2:symbol \"odd\" ; lv2:name \"Odd\" ]"));

    // With two plug-ins in one bundle the path alone does not say which is meant, so the error
    // lists both URIs to choose from.
    EXPECT_EQ(openLv2Library((scratch / "two.lv2").string(), at(44100.0f, 512), error), nullptr);
    EXPECT_NE(error.find("holds 2 plug-ins; name one by its URI: "), std::string::npos) << error;
    EXPECT_NE(error.find("urn:test:one"), std::string::npos) << error;
    EXPECT_NE(error.find("urn:test:two"), std::string::npos) << error;
    EXPECT_EQ(openLv2Library((scratch / "none.lv2").string(), at(44100.0f, 512), error), nullptr);
    EXPECT_NE(error.find("holds no LV2 plug-in"), std::string::npos) << error;

    const struct {
        const char* bundle;
        const char* expected;
    } refused[] = {{"feature.lv2",
                    "the plug-in requires the LV2 feature urn:x:y, which this host "
                    "does not give"},
                   {"port.lv2", "port odd (index 1) is of a kind this host does not connect"}};
    for (const auto& r : refused) {
        // Opening must succeed here: the missing feature and the odd port are reported only when
        // an instrument is made.
        auto library = open((scratch / r.bundle).string());
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library->instantiate(at(44100.0f, 512), error), nullptr);
        EXPECT_NE(error.find(r.expected), std::string::npos) << error;
    }
}

// One control can be reached by its symbol, its name in either case, or its number. Values out of
// range and unknown names are refused with the caller's own place in front of the message.
TEST_F(Lv2HostTest, SetsControlsBySymbolNameOrNumberWithinTheirRange) {
    auto library = open(kUri);
    ASSERT_NE(library, nullptr);
    auto instrument = make(*library, 44100.0f, 512);
    ASSERT_NE(instrument, nullptr);
    std::string error;
    const struct {
        const char* name;
        double value;
    } accepted[] = {{"cutoff", 0.1}, {"Cutoff", 0.2}, {"CUTOFF", 0.3}, {"9", 0.4}};
    // Every round sets another value, so a name that changed nothing cannot pass on what the round
    // before left.
    for (const auto& a : accepted) {
        ASSERT_TRUE(instrument->setParameter(a.name, a.value, "test", error)) << a.name << error;
        bool found = false;
        // The list gives the symbol, whichever spelling was used to set the control. The value is
        // held as a float, so 0.1 must be narrowed before comparing; as a double it would not be
        // equal.
        for (const ParameterValue& p : instrument->parameters())
            if (p.name == "cutoff") found = p.value == float(a.value);
        EXPECT_TRUE(found) << a.name;
    }
    // The third argument says where the value came from and opens the error, so a bad line in a
    // file can be found.
    EXPECT_FALSE(instrument->setParameter("cutoff", 1.5, "line 3", error));
    EXPECT_EQ(error, "line 3: the value must be from 0 to 1 (the range of port cutoff)");
    EXPECT_FALSE(instrument->setParameter("wobble", 0.5, "line 4", error));
    EXPECT_EQ(error, "line 4: the plug-in has no control port with the symbol or name wobble");
    EXPECT_EQ(instrument->facts().numParams, 11);
    EXPECT_EQ(instrument->parameters().size(), 11u);
}

// A preset saved from one instrument must bring its sound to a fresh one, and the shipped preset
// must bring back the defaults after that. Sounds are compared, not parameter values, so whatever
// the preset fails to keep can be heard.
TEST_F(Lv2HostTest, PresetsSavedElsewhereAndNamedLoadTheSameSound) {
    auto library = open(kUri);
    ASSERT_NE(library, nullptr);
    const auto blocks = blocksOf(kSong, 256, kFrames);
    auto first = make(*library, 44100.0f, 256);
    ASSERT_NE(first, nullptr);
    std::string error;
    // Rendered before any control is touched, this is the sound of the defaults, which the shipped
    // preset must match below.
    const Rendered plain = renderWith(*first, blocks);
    for (const char* name : {"wave1", "cutoff", "release"})
        ASSERT_TRUE(first->setParameter(name, 0.75, "test", error)) << error;
    std::vector<PresetFile> files;
    ASSERT_TRUE(first->savePreset(files, error)) << error;
    const Rendered changed = renderWith(*first, blocks);
    // If the three changes could not be heard, loading a preset that did nothing would pass too.
    EXPECT_FALSE(sameBits(plain, changed));

    fs::create_directories(scratch / "saved.lv2");
    // The names must be plain, without folders, so that all files of the preset land side by side
    // in one bundle. Each stream is a temporary that closes at the end of its statement, so the
    // files are complete before they are loaded.
    for (const PresetFile& f : files) {
        EXPECT_EQ(f.name.find('/'), std::string::npos);
        std::ofstream(scratch / "saved.lv2" / f.name, std::ios::binary) << f.bytes;
    }
    // A bundle's path must work with and without a slash at its end.
    for (const std::string& reference :
         {(scratch / "saved.lv2").string(), (scratch / "saved.lv2").string() + "/"}) {
        // A new instrument still at its defaults, so the changed sound can only come from the
        // preset.
        auto second = make(*library, 44100.0f, 256);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(second->loadPreset("", reference, error)) << error;
        EXPECT_TRUE(sameBits(changed, renderWith(*second, blocks))) << reference;
        // The shipped preset holds the defaults, by URI, by label and by number.
        for (const char* shipped : {"urn:ostreva:corvane:preset:basic", "basic"}) {
            // Loaded over the saved preset, so it must put back all three changed controls. The
            // label is spelled Basic, so "basic" also shows that case does not matter.
            ASSERT_TRUE(second->loadPreset("", shipped, error)) << error;
            EXPECT_TRUE(sameBits(plain, renderWith(*second, blocks))) << shipped;
        }
    }
    auto third = make(*library, 44100.0f, 256);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->facts().numPrograms, 1);
    // Programs are counted from 0: with one preset, 0 is the only valid number, and 1 is refused
    // with the count in the message.
    EXPECT_TRUE(third->selectProgram(0, error)) << error;
    EXPECT_FALSE(third->selectProgram(1, error));
    EXPECT_NE(error.find("1 presets"), std::string::npos) << error;
    // An unknown name is answered with the presets there are, each as its URI with the label in
    // brackets.
    EXPECT_FALSE(third->loadPreset("", "Brass", error));
    EXPECT_NE(error.find("urn:ostreva:corvane:preset:basic (Basic)"), std::string::npos) << error;
}

// After the snapshot one render is kept as the reference. Then notes are left hanging and the
// volume is moved; after restore() the same song must match the reference to the bit.
TEST_F(Lv2HostTest, RestoreEndsTheNotesAndReturnsToTheSnapshot) {
    auto library = open(kUri);
    ASSERT_NE(library, nullptr);
    auto instrument = make(*library, 44100.0f, 512);
    ASSERT_NE(instrument, nullptr);
    std::string error;
    // Not left at the default, so that a restore which went back to the defaults instead of the
    // snapshot would have a different volume to show.
    ASSERT_TRUE(instrument->setParameter("volume", 0.5, "test", error)) << error;
    instrument->takeSnapshot();
    // Notes left sounding, a control moved: the next job must not hear either.
    auto held = kSong;
    // The first three messages are note-ons at frames 0, 130 and 511, whose note-offs are cut
    // away, so the notes are still held when the short render ends.
    held.resize(3);
    const auto blocks = blocksOf(kSong, 512, kFrames);
    const Rendered clean = renderWith(*instrument, blocks);
    // Four blocks whose sound is thrown away; only the state they leave in the instrument matters.
    renderWith(*instrument, blocksOf(held, 512, 2048), 2048);
    ASSERT_TRUE(instrument->setParameter("volume", 0.9, "test", error)) << error;
    instrument->restore();
    // restore() leaves the instrument stopped, and renderWith starts it again.
    EXPECT_FALSE(instrument->started());
    EXPECT_TRUE(sameBits(clean, renderWith(*instrument, blocks)));
}

TEST_F(Lv2HostTest, InfoAndFactsDescribeThePlugin) {
    auto library = open(CORVANE_LV2_BUNDLE);
    ASSERT_NE(library, nullptr);
    auto instrument = make(*library, 44100.0f, 512);
    ASSERT_NE(instrument, nullptr);
    char* text = nullptr;
    std::size_t size = 0;
    // The stream allocates the text itself. The pointer and size can be relied on only after a
    // flush or close, so it is closed before they are read, and the buffer must then be given to
    // free().
    std::FILE* out = open_memstream(&text, &size);
    instrument->printInfo(out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    EXPECT_NE(info.find("URI:             urn:ostreva:corvane"), std::string::npos) << info;
    EXPECT_NE(info.find("cutoff"), std::string::npos) << info;
    EXPECT_NE(info.find("Basic"), std::string::npos) << info;

    const InstrumentFacts facts = instrument->facts();
    EXPECT_STREQ(facts.format, "LV2");
    EXPECT_EQ(facts.idText, kUri);
    EXPECT_EQ(facts.numOutputs, 2);
    EXPECT_TRUE(facts.takesMidi);
    ASSERT_FALSE(facts.files.empty());
    // A fixed order, so the list does not depend on the order in which the files were found.
    EXPECT_TRUE(std::is_sorted(facts.files.begin(), facts.files.end()));
    for (const std::string& f : facts.files) EXPECT_EQ(f.front(), '/') << f;
}

// The kit's samples are loaded by the worker, outside the audio call. A hit at frame 0 sounds at
// once only if that work is finished before the first block is rendered.
TEST_F(Lv2HostTest, DrumKitThroughTheWorkerSoundsOnTheFirstHit) {
    const std::string folder = "/usr/lib/lv2";
    struct stat s {};
    if (stat((folder + "/avldrums.lv2").c_str(), &s) != 0)
        GTEST_SKIP() << "avldrums.lv2 is not installed (Debian package avldrums.lv2)";
    // Replaces the folder from SetUp for this test only; the next test's SetUp sets it again.
    setenv("LV2_PATH", folder.c_str(), 1);
    auto library = open("http://gareus.org/oss/lv2/avldrums#BlackPearl");
    ASSERT_NE(library, nullptr);
    auto instrument = make(*library, 48000.0f, 512);
    ASSERT_NE(instrument, nullptr);
    // Status 0x99 is a note-on on MIDI channel 10, the usual drum channel, and key 36 is the bass
    // drum. Eight blocks are rendered.
    const Rendered r = renderWith(*instrument, blocksOf({{0, 0x99, 36, 127}}, 512, 4096), 4096);
    ASSERT_FALSE(r.channels.empty());
    // Starts at the channel's length, 4096, which stands for never. Each loud sample found lowers
    // it, and i < first then ends the search, so the earliest over all channels remains.
    std::size_t first = r.channels[0].size();
    for (const auto& channel : r.channels)
        for (std::size_t i = 0; i < channel.size() && i < first; ++i)
            if (std::fabs(channel[i]) > 1e-4f) first = i;
    // 64 frames are about 1.3 ms at 48000 Hz and well within the first block of 512. Samples that
    // arrived only after that block would miss this limit.
    EXPECT_LT(first, 64u) << "the kick came " << first << " frames late (or never)";
}

}  // namespace
}  // namespace render
