#include "text/ascii_fold.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbarrow::text {
namespace {

using namespace std::string_literals;

TEST(AsciiFold, LettersBecomeTheirBaseLettersAndTheRestIsDropped) {
    const struct {
        std::string text;
        const char* folded;
    } cases[] = {
        {"Cr\u00e8me br\u00fbl\u00e9e", "Creme brulee"},
        {"\u00dcn\u00efc\u00f6d\u00e9", "Unicode"},
        {"\u00df", "ss"},
        {"Stra\u00dfe \u1e9eUPER", "Strasse SSUPER"},
        {"\u00c6ble \u00e6\u00f8 \u00d8resund \u0153uf \u0152", "AEble aeo Oresund oeuf OE"},
        {"\u0141\u00f3d\u017a \u0142", "Lodz l"},
        {"\u0110\u00e0 N\u1eb5ng", "Da Nang"},   // Vietnamese: stroke, then stacked marks
        {"Ph\u1edf", "Pho"},                     // precomposed o with horn and hook
        {"Pho\u031b\u0309", "Pho"},              // the same marks combining
        {"\u0130stanbul \u0131", "Istanbul i"},  // dotted capital I, dotless i
        {"\u00de\u00f3r \u00f0", "Thor d"},      // thorn and eth
        {"\u212b \u212a", "A K"},                // angstrom and kelvin signs
        {"Samosa \u0938\u092e\u094b\u0938\u093e", "Samosa "},
        {"\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd", ""},  // Tamil
        {"\u8336 tea", " tea"},                              // an ideograph
        {"\ud55c", ""},                                      // Hangul decomposes to jamo, dropped
        {"\u20b9 50 \u20ac", " 50 "},                        // currency signs
        {"\ufb01ne \u01c4", "ne "},             // compatibility forms have no canonical one
        {"a\u00a0b\u2003c\u3000d", "a b c d"},  // white space becomes a space
        {"\u0080\u009b", ""},                   // C1 control characters
        {"\xff\xfe ok"s, " ok"},                // ill-formed bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ascii_fold(c.text), c.folded);
    }
}

TEST(AsciiFold, AsciiComesBackUnchanged) {
    for (const std::string& text :
         {""s, "Masala Chai 2 x 15.00"s, "tab\there\x1b@\x7f\nline"s, "\x1c\x1f spaces  "s}) {
        EXPECT_EQ(ascii_fold(text), text);
    }
}

TEST(CanonicalDecomposition, IsTheNormalizationFormD) {
    EXPECT_EQ(canonical_decomposition(""), "");
    EXPECT_EQ(canonical_decomposition("\u00e9"), "e\u0301");
    EXPECT_EQ(canonical_decomposition("\u1edf"), "o\u031b\u0309");
    EXPECT_EQ(canonical_decomposition("\ud55c"), "\u1112\u1161\u11ab");
    EXPECT_EQ(canonical_decomposition("\u212b"), "A\u030a");
    EXPECT_EQ(canonical_decomposition("\u0915\u093c"), "\u0915\u093c");  // already decomposed
    EXPECT_EQ(canonical_decomposition("\u0958"), "\u0915\u093c");        // qa
    EXPECT_EQ(canonical_decomposition("\ufb01"), "\ufb01");              // compatibility only
}

}  // namespace
}  // namespace quillbarrow::text
