/*
 * Works out what can be completed at a cursor in a localisation line and builds the items for it.
 * loc_context_at classifies the cursor from the text before it; that context then decides both how
 * loc_word_range delimits the word and which candidates localisation_items offers. The same
 * context should be passed to both, or the replaced range and the offered names will not fit
 * together. scope_names supplies the bracket candidates and can also be called by itself.
 */
#include "analysis/completion/scope_names.hpp"

#include <algorithm>

#include "game/game_id.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::completion::scope_names {

LocCursorContext loc_context_at(std::string_view text, std::uint32_t line, std::uint32_t character,
                                std::string_view encoding) {
  const std::string_view prefix = support::paths::line_prefix_at(text, line, character, encoding);
  // The '$' test comes before the brackets, so an open '$' inside '[' still counts as Dollar. "$A$
  // $B" holds three and is inside a reference; "$A$ " holds two and is not.
  if (std::count(prefix.begin(), prefix.end(), '$') % 2 == 1) return LocCursorContext::Dollar;
  const std::size_t open = prefix.rfind('[');
  if (open == std::string_view::npos) return LocCursorContext::Plain;
  const std::size_t close = prefix.rfind(']');
  // The last '[' is unclosed when no ']' follows it: in "[a] [b" the '[' is at 4 and the last ']'
  // at 2, which gives Bracket.
  if (close == std::string_view::npos || close < open) return LocCursorContext::Bracket;
  return LocCursorContext::Plain;
}

EditRange loc_word_range(std::string_view text, std::uint32_t line, std::uint32_t character,
                         LocCursorContext context, std::string_view encoding) {
  const std::string_view prefix = support::paths::line_prefix_at(text, line, character, encoding);
  // Walk forward once, remembering where the last run of word characters started.
  std::size_t start = 0;
  for (std::size_t i = 0; i < prefix.size();) {
    const auto d = support::unicode::decode_utf8(prefix, i);
    const char32_t c = d.code_point;
    const bool word = c == '_' || (c == '.' && context != LocCursorContext::Bracket) ||
                      support::unicode::is_alphabetic(c) || support::unicode::is_numeric(c);
    i += d.length;
    // Set after the advance, so start is the byte just past the last separator; with none it stays
    // 0, and after a trailing separator the word is empty.
    if (!word) start = i;
  }
  const bool characters = support::paths::counts_characters(encoding);
  // Converts a byte offset in the prefix to the units of the client's encoding. In "é ab" the word
  // starts at byte 3, but at unit 2 where "é" counts as one unit.
  auto units = [&](std::size_t bytes) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < bytes;) {
      const auto d = support::unicode::decode_utf8(prefix, i);
      n += support::paths::position_units_of(d.code_point, characters);
      i += d.length;
    }
    return n;
  };
  return EditRange{line, units(start), line, units(prefix.size())};
}

std::vector<std::string> scope_names(std::string_view game, const game::ScopeRegistry* registry) {
  const game::GameId id = game::parse_game_id(game);
  std::vector<std::string> names;
  if (id == game::GameId::Hoi4 || id == game::GameId::Eu4) {
    names = {"THIS", "ROOT", "PREV", "FROM"};
  } else {
    names = {"this", "root", "prev", "from"};
  }
  if (registry != nullptr) {
    for (const auto& [id_, info] : registry->scopes_by_id) names.push_back(info.name);
    for (const auto& [name, link] : registry->links) names.push_back(name);
  }
  // Skips the four keywords to keep them in front; both branches above must therefore supply
  // exactly four. Sorting also brings a name that is both a scope and a link side by side, so that
  // unique can drop the repeat.
  std::sort(names.begin() + 4, names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Items localisation_items(const support::TextSet& loc_candidates, std::string_view game,
                         const game::ScopeRegistry* registry, LocCursorContext context) {
  Items items;
  if (context == LocCursorContext::Bracket) {
    for (std::string& name : scope_names(game, registry)) {
      CompletionItem item;
      // The sort text has to be built before the name is moved into the label, as the moved-from
      // string can no longer be relied on.
      item.sort_text = "8_" + name;
      item.label = std::move(name);
      item.detail = "scope command";
      item.kind = kind::kFunction;
      items.push_back(std::move(item));
    }
    return items;
  }
  items.reserve(loc_candidates.size());
  for (const std::string& key : loc_candidates) {
    CompletionItem item;
    item.label = key;
    item.detail = "loc key";
    item.sort_text = "9_" + key;
    item.kind = context == LocCursorContext::Dollar ? kind::kReference : kind::kText;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qelvok::analysis::completion::scope_names
