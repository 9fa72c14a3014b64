// Lower-casing of the command word, character by character.

#include "main/lowercase.h"

#include <gtest/gtest.h>

namespace vornelith {
namespace {

TEST(LowerCaseTest, MapsEachCharacterAndKeepsInvalidBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"MERGE", "merge"},
      {"RemoveFile", "removefile"},
      {"REMOVEF\u0130LE", "removefile"},             // capital I with dot above: the simple form is i
      {"\u212A\u212B", "k\u00E5"},                   // Kelvin and Angstrom signs
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // no final-sigma context
      {"\u1E9E", "\u00DF"},
      {"\uFF2D\uFF25", "\uFF4D\uFF45"},
      {"\U00010400", "\U00010428"},
      {"\u00DF\u0149", "\u00DF\u0149"},  // nothing to lower, and no expansion
      {"A\xff"
       "B\xfe",
       "a\xff"
       "b\xfe"},
      {"\xc3"
       "A",
       "\xc3"
       "a"},  // truncated sequence
      {"\xc0\xaf"
       "A",
       "\xc0\xaf"
       "a"},  // overlong form
      {"\xed\xa0\x80"
       "A",
       "\xed\xa0\x80"
       "a"},  // surrogate
      {"\xf4\x90\x80\x80"
       "A",
       "\xf4\x90\x80\x80"
       "a"},                     // above U+10FFFF
      {"\xe2\x84", "\xe2\x84"},  // cut short at the end
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(lowerCase(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vornelith
