#pragma once
// A whole-word search over raw file bytes, for texts that are never parsed or decoded. A word is a
// run of ASCII letters, digits and '_' and of the letters and digits beyond ASCII (Unicode
// Alphabetic or numeric), so a word ends where the parser's key ends: at white space (U+00A0 and
// U+3000 as much as a space), punctuation and symbols. Bytes from 0x80 on are read as UTF-8, a
// byte that begins no well-formed sequence as Windows-1252. Letter case is compared in ASCII only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text_map.hpp"

namespace qelvok::analysis::rename {

class WordSearch {
 public:
  // Empty words are left out.
  explicit WordSearch(const std::vector<std::string>& words);

  // The index (into the words given, empty ones counted) of the first word, in the order given,
  // that the text holds as a whole word, ASCII case ignored; none when it holds none. A word
  // stands whole when the characters right before and after it (where there are any) are no word
  // characters.
  std::optional<std::size_t> first_found(std::string_view text) const;

 private:
  struct Word {
    std::string lower;
    std::size_t index = 0;
  };
  std::vector<Word> words_;
};

// Whether `accept(text, at, lower)` answers true at some place `at` where the text's first and
// last bytes under `lower` equal its first and last bytes, ASCII case ignored (`lower` lower-cased);
// false for an empty `lower`. The places are looked for sixteen at a time where the processor can.
bool any_candidate(std::string_view text, std::string_view lower,
                   bool (*accept)(std::string_view text, std::size_t at, std::string_view lower));

// Whether the text holds `word` as a whole word, as `WordSearch` finds it.
bool holds_whole_word(std::string_view text, std::string_view word);

// For a search of many names at once over many texts: the probe of each name is its longest run
// of word characters (as above), ASCII-lower-cased; `holds_probe` reads the text's words once and says
// whether one of them is a probe. A name that is one word is found as a whole word; a longer one
// ("ns.event_12", "@gv") by its longest word, so the search may find more texts than use it,
// never fewer.
support::TextSet word_probes(const support::TextSet& names);
bool holds_probe(std::string_view text, const support::TextSet& probes);

// The same names where a name template puts affixes around them: a word that begins with a
// template's prefix and ends with its suffix, what lies between being one of the names, uses the
// name (`add_castle_level` through `add_<building>_level` uses `castle`), and is never a whole
// word of its own. Of each affix only the run of word characters next to the name counts (the rest
// parts words anyway); a template with no such run on either side makes the name a word of its
// own and is left out. The names and affixes are compared ASCII-lower-cased.
class AffixedNames {
 public:
  // `affixes`: each template's (prefix, suffix).
  AffixedNames(const support::TextSet& names, const std::vector<std::pair<std::string, std::string>>& affixes);
  bool empty() const noexcept { return affixes_.empty() || names_.empty(); }
  // Whether the word (ASCII-lower-cased) is one of the names inside a template's affixes.
  bool matches(std::string_view word) const;

 private:
  struct Affix {
    std::string prefix;
    std::string suffix;
  };
  std::vector<Affix> affixes_;
  // Affix indices: those with a prefix under its first byte, the others under their suffix's
  // last byte.
  std::vector<std::vector<std::uint32_t>> by_first_;
  std::vector<std::vector<std::uint32_t>> by_last_;
  support::TextSet names_;
};

// Whether the text holds one of the probes as a word, or one of `affixed`'s names inside a
// template's affixes.
bool holds_probe(std::string_view text, const support::TextSet& probes, const AffixedNames& affixed);

}  // namespace qelvok::analysis::rename
