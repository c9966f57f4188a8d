/*
 * Narrows the tag step by step: trim, lower-case, cut out the primary subtag, and look at a second
 * one only for Chinese. Each case ends in a return, so no input fails; for example "zh-Hant-HK"
 * gives primary "zh", then second "hant", hence ZhHant.
 */
#include "lsp/config/locale.hpp"

#include <string>

#include "support/unicode.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::i18n {
namespace {

// Byte offset of the first non-blank character, decoding UTF-8.
std::size_t first_non_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = support::unicode::decode_utf8(text, at);
    if (!support::unicode::is_white_space(d.code_point)) break;
    at += d.length;
  }
  return at;
}

// Byte offset just past the last non-blank character.
std::size_t end_of_non_blank(std::string_view text) {
  // `end` moves only past non-blank characters, so inner blanks are kept, trailing ones are cut,
  // and an all-blank text gives 0.
  std::size_t at = 0;
  std::size_t end = 0;
  while (at < text.size()) {
    const auto d = support::unicode::decode_utf8(text, at);
    at += d.length;
    if (!support::unicode::is_white_space(d.code_point)) end = at;
  }
  return end;
}

}  // namespace

Locale parse_locale(std::string_view tag) {
  const std::size_t begin = first_non_blank(tag);
  tag.remove_prefix(begin);
  tag = tag.substr(0, end_of_non_blank(tag));

  const std::string lower = support::ascii_lower(tag);
  const std::string_view text = lower;

  const std::size_t sep = text.find_first_of("-_");
  // Without a separator `sep` is npos and the whole text is the primary subtag; an empty tag fails
  // the length test below.
  const std::string_view primary = text.substr(0, sep);
  if (primary.size() != 2) return Locale::En;
  if (primary == "ar") return Locale::Ar;
  if (primary == "de") return Locale::De;
  if (primary == "es") return Locale::Es;
  if (primary == "fr") return Locale::Fr;
  if (primary == "it") return Locale::It;
  if (primary != "zh") return Locale::En;
  if (sep == std::string_view::npos) return Locale::ZhHans;

  std::string_view second = text.substr(sep + 1);
  // Later subtags are ignored: "zh-Hans-TW" yields "hans" and stays simplified.
  second = second.substr(0, second.find_first_of("-_"));
  if (second == "tw" || second == "hk" || second == "mo" || second == "hant") return Locale::ZhHant;
  return Locale::ZhHans;
}

}  // namespace qelvok::lsp::i18n
