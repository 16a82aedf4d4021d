// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/shown_text.h"

namespace varento {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when its first byte
// does not start one.
std::size_t SequenceLength(std::string_view text) {
  // `text` must not be empty. The cast matters where char is signed: bytes from 0x80 up would
  // compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Size goes first, so a sequence cut short by the end of `text` is refused before byte(1) is
  // read. E0 80 80 fails here, as 0x80 < 0xA0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, const char* prefix, unsigned value) {
  constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t maxCharacters) {
  std::string out;
  std::size_t characters = 0;
  while (!text.empty()) {
    // Reached only with text left, so a text of exactly `maxCharacters` characters gets no "...".
    if (characters == maxCharacters) return out + "...";
    const std::size_t length = SequenceLength(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // An invalid byte is consumed alone and decoding resumes at the next one: C3 41 gives \xc3,
    // then A.
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      AppendHex(out, "\\x", lead);
      text.remove_prefix(1);
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) {
      AppendHex(out, "\\u00", static_cast<unsigned char>(text[1]));  // U+0080..U+009F
      text.remove_prefix(2);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
    // An escape counts as one character, so `out` can hold more than `maxCharacters` chars.
    ++characters;
  }
  return out;
}

// The marks and any "..." come on top of `maxCharacters`.
std::string Quoted(std::string_view text, std::size_t maxCharacters) {
  return "«" + ShownText(text, maxCharacters) + "»";
}

}  // namespace varento
