#pragma once
// A whole-word search over raw file bytes, for texts that are never parsed or decoded: every
// byte at or above 0x80 counts as a letter, and letter case is compared in ASCII only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_map.hpp"

namespace qelvok::analysis::rename {

class WordSearch {
 public:
  // Empty words are left out.
  explicit WordSearch(const std::vector<std::string>& words);

  // The index (into the words given, empty ones counted) of the first word, in the order given,
  // that the text holds as a whole word, ASCII case ignored; none when it holds none. A word
  // stands whole when the bytes right before and after it (where there are any) are neither ASCII
  // letters nor digits nor '_' nor bytes at or above 0x80.
  std::optional<std::size_t> first_found(std::string_view text) const;

 private:
  struct Word {
    std::string lower;
    std::size_t index = 0;
  };
  std::vector<Word> words_;
};

// Whether the text holds `word` as a whole word, as `WordSearch` finds it.
bool holds_whole_word(std::string_view text, std::string_view word);

// For a search of many names at once over many texts: the probe of each name is its longest run
// of word bytes (as above), ASCII-lower-cased; `holds_probe` reads the text's words once and says
// whether one of them is a probe. A name that is one word is found as a whole word; a longer one
// ("ns.event_12", "@gv") by its longest word, so the search may find more texts than use it,
// never fewer.
support::TextSet word_probes(const support::TextSet& names);
bool holds_probe(std::string_view text, const support::TextSet& probes);

}  // namespace qelvok::analysis::rename
