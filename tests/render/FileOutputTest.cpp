// Pieces of the output handling that the tool's runs cannot show on their own: the temporary
// name at the file-name limit, and reads bounded by the bytes read.
#include <gtest/gtest.h>

#include <string>

#include "FileOutput.h"

namespace {

using render::PendingFile;

TEST(PendingFile, TemporaryNameFitsWheneverTheNameDoes) {
    struct Case {
        std::string name;
        std::size_t limit;
        std::string expected;
    };
    const std::string longest(255, 'a');
    const std::string utf8 = std::string(244, 'b') + "\xC3\xA9\xC3\xA9";  // 248 bytes
    const Case cases[] = {
        {"out.wav", 255, ".out.wav.XXXXXX"},
        {std::string(247, 'a'), 255, "." + std::string(247, 'a') + ".XXXXXX"},
        {std::string(248, 'a'), 255, "." + std::string(247, 'a') + ".XXXXXX"},
        {longest, 255, "." + std::string(247, 'a') + ".XXXXXX"},
        // Shortened between characters, never inside one.
        {utf8, 255, "." + std::string(244, 'b') + "\xC3\xA9" + ".XXXXXX"},
        {utf8 + "c", 255, "." + std::string(244, 'b') + "\xC3\xA9" + ".XXXXXX"},
        {"abcdefgh", 14, ".abcdef.XXXXXX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string pattern = PendingFile::temporaryPattern(c.name, c.limit);
        EXPECT_EQ(pattern, c.expected);
        EXPECT_LE(pattern.size(), c.limit);
    }
}

TEST(ReadWholeFile, StopsAtTheLimitWhateverTheFileClaims) {
    for (const char* endless : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(endless);
        std::string bytes, error;
        EXPECT_FALSE(render::readWholeFile(endless, bytes, error, std::size_t(3) << 20));
        EXPECT_NE(error.find("too large: more than 3 MiB"), std::string::npos) << error;
        EXPECT_TRUE(bytes.empty());
    }
    std::string bytes, error;
    EXPECT_TRUE(render::readWholeFile("/proc/self/stat", bytes, error, 1 << 20)) << error;
    EXPECT_FALSE(bytes.empty());  // a size of 0 claimed, bytes there
}

}  // namespace
