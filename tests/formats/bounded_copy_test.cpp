// The one copy of our texts into host memory, for VST 2.4 buffers and the
// fixed fields of CLAP and VST 3 records.
#include "product/bounded_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace brinkwall {
namespace {

// Fills destinations with a known byte, copies text in through boundedCopy or copyIntoField, and
// checks which bytes changed: the first writes the text and one terminator and leaves the rest,
// the second zero-fills the field after the text.
TEST(BoundedCopy, WritesTheTextAndOneTerminatorAndNothingAfter)
{
    struct Case {
        const char* text;
        std::size_t limit;
        const char* expected;
    };
    // A limit of 4 keeps "Brin" and puts the terminator at index 4, so the limit counts characters
    // only and a destination needs limit + 1 bytes.
    for (const Case& c : {Case{"Brinkwall", 32, "Brinkwall"}, Case{"Brinkwall", 9, "Brinkwall"},
                          Case{"Brinkwall", 4, "Brin"}, Case{"", 8, ""}, Case{"Brinkwall", 0, ""}}) {
        char buffer[40];
        std::memset(buffer, 'x', sizeof buffer);
        boundedCopy(buffer, c.text, c.limit);
        const std::size_t length = std::strlen(c.expected);
        EXPECT_EQ(std::string(buffer, length), c.expected) << c.text << " " << c.limit;
        EXPECT_EQ(buffer[length], '\0');
        EXPECT_EQ(buffer[length + 1], 'x') << "a write past the terminator";
    }
}

TEST(BoundedCopy, FixedFieldsAreZeroFilledAndCutToFitTheirTerminator)
{
    char16_t wide[6];
    std::memset(wide, 0x5a, sizeof wide);
    copyIntoField(wide, "Output");
    // Six elements leave room for five characters.
    EXPECT_EQ(std::u16string(wide), u"Outpu");
    char narrow[10];
    std::memset(narrow, 0x5a, sizeof narrow);
    copyIntoField(narrow, "In");
    for (std::size_t i = 2; i < sizeof narrow; ++i) {
        EXPECT_EQ(narrow[i], '\0') << i;
    }
    EXPECT_EQ(std::string(narrow), "In");
}

} // namespace
} // namespace brinkwall
