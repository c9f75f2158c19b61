// The built Corvane library, loaded as a host loads it: what it exports, and that it plays.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestHost.h"

namespace {

// The handle is opened on the first call and kept for the rest of the run, never closed, so entry
// pointers taken from it stay usable. A failed load is kept too: later calls return the same null.
void* module() {
    // RTLD_NOW resolves every undefined function at load time, so a missing dependency fails here
    // and not in the middle of a later call.
    static void* handle = dlopen(CORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

vst::VstPluginMainProc entryNamed(const char* name) {
    return reinterpret_cast<vst::VstPluginMainProc>(dlsym(module(), name));
}

// The names of the symbols a 64-bit ELF file defines in its dynamic symbol table: what any
// program that loads it can look up. Empty if the file cannot be read as one.
std::set<std::string> definedDynamicSymbols(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    // Gives a pointer to size bytes at offset, or null if they do not all lie in the file. It
    // subtracts instead of adding, so huge offsets from the file cannot wrap round: in 100 bytes,
    // offset 96 with size 4 passes and size 5 does not.
    auto at = [&](std::size_t offset, std::size_t size) {
        return offset <= file.size() && size <= file.size() - offset ? file.data() + offset
                                                                     : nullptr;
    };
    Elf64_Ehdr header;
    const char* h = at(0, sizeof header);
    if (h == nullptr || std::memcmp(h, ELFMAG, SELFMAG) != 0 || h[EI_CLASS] != ELFCLASS64)
        return names;
    // Records are copied out because a char buffer promises no alignment for the ELF structs.
    std::memcpy(&header, h, sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    const char* table = at(header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    if (table == nullptr || header.e_shentsize != sizeof(Elf64_Shdr)) return names;
    std::memcpy(sections.data(), table, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // In a dynamic symbol section, sh_link is the index of the string table that holds its
        // names.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (std::size_t k = 0; k + sizeof(Elf64_Sym) <= section.sh_size; k += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            const char* entry = at(section.sh_offset + k, sizeof symbol);
            if (entry == nullptr) break;
            std::memcpy(&symbol, entry, sizeof symbol);
            // An undefined section index marks an import, which the library needs but does not
            // offer.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
            const char* name = at(strings.sh_offset + symbol.st_name, 1);
            if (name != nullptr && *name != 0)
                names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

}  // namespace

vst::VstPluginMainProc testhost::defaultEntry() {
    return entryNamed("VSTPluginMain");
}

namespace testhost {
namespace {

TEST(Module, LoadsAndExportsBothEntryNames) {
    ASSERT_NE(module(), nullptr) << dlerror();
    ASSERT_NE(entryNamed("VSTPluginMain"), nullptr);
    ASSERT_NE(entryNamed("main"), nullptr);
    // Internals stay hidden: the library defines nothing else a loader could find.
    EXPECT_EQ(dlsym(module(), "createEffectInstance"), nullptr);
    // dlsym answers only for a name one thinks to ask, so the whole table is compared: one extra
    // export fails, and so does an unreadable file, which gives an empty set.
    EXPECT_EQ(definedDynamicSymbols(CORVANE_MODULE_PATH),
              (std::set<std::string>{"VSTPluginMain", "main"}));
}

TEST(Module, BothNamesGiveEqualRecords) {
    Host host;
    Plugin a(entryNamed("VSTPluginMain"));
    Plugin b(entryNamed("main"));
    // Two live instances from one library must share neither record nor object.
    EXPECT_NE(a.effect(), b.effect());
    EXPECT_NE(a.effect()->object, b.effect()->object);
    for (AEffect* e : {a.effect(), b.effect()}) {
        EXPECT_EQ(e->magic, vst::kEffectMagic);
        EXPECT_EQ(e->uniqueID, vst::fourCharCode('C', 'R', 'V', 'N'));
        EXPECT_EQ(e->flags, 272);
        EXPECT_EQ(e->numOutputs, 2);
    }
}

TEST(Module, PlaysANote) {
    Host host;
    Plugin plugin;
    plugin.prepare(44100.0f, 512);
    plugin.setParameter(0, 0.45f);  // pulse against the band-limited sawtooth
    plugin.send({{0x90, 60, 100, 0}});
    double energy = 0.0;
    // 20 blocks of 512 make 10240 samples, about 0.23 s, so an energy above 1 needs a mean square
    // of only about 0.0001.
    for (int b = 0; b < 20; ++b) {
        std::vector<float> right;
        const auto left = plugin.render(512, &right);
        ASSERT_EQ(left, right);
        for (float x : left) {
            ASSERT_TRUE(std::isfinite(x));
            energy += double(x) * x;
        }
    }
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(host.count(vst::audioMasterWantMidi), 1);
}

}  // namespace
}  // namespace testhost
