// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varento {
namespace {

// Runs ShownText over a table of texts: control characters, C1 codes and bytes that are not valid
// UTF-8 come out as escapes, valid characters come out whole, and a text longer than max is cut
// and ends in dots. Quoted is checked for escaping as well as for its marks.
TEST(ShownText, escapes_what_a_terminal_would_act_on_and_keeps_every_character_whole) {
  struct Case {
    std::string text;
    // Counts characters of the input, not of the output: ab and an escape byte fit in 3, though
    // their shown form has six.
    std::size_t max;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"datos/medida 1.dat", 100, "datos/medida 1.dat"},
      {"año/π≈3.dat", 100, "año/π≈3.dat"},
      {"\x1b[31mrojo\x07", 100, "\\x1b[31mrojo\\x07"},
      {std::string("a\0b\tc\r\n", 7), 100, "a\\x00b\\x09c\\x0d\\x0a"},
      {"del\x7f", 100, "del\\x7f"},
      {"csi\xc2\x9b"
       "2J \xc2\x80 \xc2\xa0",
       100, "csi\\u009b2J \\u0080 \xc2\xa0"},  // C1 escaped, U+00A0 kept
      {"\xff\xfe", 100, "\\xff\\xfe"},
      {"\xc3", 100, "\\xc3"},                             // a sequence cut short
      {"\xc0\xaf", 100, "\\xc0\\xaf"},                    // an overlong slash
      {"\xed\xa0\x80", 100, "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", 100, "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xf0\x9f\x93\x8f ok", 100, "\xf0\x9f\x93\x8f ok"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
      {"ab\xc3\xa9z", 3, "ab\xc3\xa9..."},  // the cut counts characters, not bytes
      {"ab\x1b", 3, "ab\\x1b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text, c.max), c.shown) << c.text;
  EXPECT_EQ(Quoted("x\x1b"), "«x\\x1b»");
}

}  // namespace
}  // namespace varento
