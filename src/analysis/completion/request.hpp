#pragma once
// The parts of a completion request that decide what to build, without the server: the word at
// the cursor, the script-file build from the rules at the cursor, the fallback list of variables
// and event targets, the scripted-localisation context and the text edits of the answer.
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/completion/context.hpp"
#include "analysis/completion/items.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::completion::request {

// At most this many fallback items are built and answered.
inline constexpr std::size_t kFallbackCap = 2000;

// The text an item replaces: its range in position units and the typed text (the word up to the
// cursor, which the items are matched against). A word holding a '.' may be a scope chain
// ("root.ow"): a label without a '.' completes the link under the cursor, so it replaces only
// that link (`link_range`, which is `range` for a word without one).
struct WordAtCursor {
  EditRange range;
  std::string typed;
  EditRange link_range;
  // An operator follows the word on its line ("add_gol = 1"): a key item then writes its key
  // alone, without the " = " or the block its text adds after it.
  bool operator_follows = false;

  // The range an item of this label replaces.
  const EditRange& range_for(std::string_view label) const;
};

// The word that ends at the cursor of a line prefix: it starts just after the last white space
// or character of `breaks` (at the line start when there is none).
WordAtCursor word_before_cursor(std::string_view line_prefix, std::uint32_t line, std::uint32_t character,
                                std::string_view encoding, std::u32string_view breaks);

// The word a script item replaces: labels are whole texts ("@name", "title:x", "dir/file"), so it
// runs back to the last white space, '=', '{', '}' or '"' before the cursor, and on to the first
// white space, '#', '=', '{', '}', '"' or operator after it: a key corrected in place
// ("add_g|xld = 1") is replaced whole. Whether an operator ("=", "<", ">", "!=", "?=") follows the
// word, after white space, on its line is `operator_follows`. A conditional parameter block's
// marker written against the word is no part of it, as when spaced: an opening `[[NAME]` before
// it (`[[flag]has_country_flag`), and a `]` after it that closes no bracket of the word.
WordAtCursor word_at_cursor(std::string_view text, std::uint32_t line, std::uint32_t character,
                            std::string_view encoding);

// Every item without a text edit gets one over `range`: its insert text (else its label) as new
// text; the insert text goes, a missing filter text becomes the label.
void apply_edit_range(Items& items, const EditRange& range);

// The same over the word at the cursor: each item replaces the range its label calls for. Where
// an operator follows the word, an item whose text is its key followed by " = " and a value or
// block writes the key alone.
void apply_edit_range(Items& items, const WordAtCursor& word);

// Whether a leaf rule's right field or a bare-value rule's field is a localisation field (also
// inside ignore fields).
bool has_localisation_field(std::span<const rules::RuleEntry> rules);

// What the build of a script file found at the cursor.
struct ScriptBuild {
  CompletionBatch batch;
  bool value_rules_known = false;
  std::chrono::nanoseconds rules_time{0};
  std::chrono::nanoseconds build_time{0};
};

// The loc-key lookup the build asks when the field at the cursor takes a localisation key.
using LocCandidateLookup = std::function<support::TextSet(std::string_view typed)>;

// The build of a script file: the rules at the cursor decide between the top-level snippets, the
// value side of a field and the keys of the enclosing clause. `context` carries everything but
// the scope and the localisation candidates, which the build fills.
ScriptBuild build_script(const parser::ParsedFile& tree, const validation::ValidationInputs& inputs,
                         std::string_view text, std::uint32_t line, std::uint32_t character,
                         std::string_view encoding, CompletionContext& context,
                         const LocCandidateLookup& loc_candidates);

// One item per workspace variable, then one per event target, at most 2000 in all.
Items build_fallback_items(const info::WorkspaceInfo& info);

// Copies of the items whose filter key matches the typed text (all when it is empty; the last link
// of a scope chain for a label without a '.'), in order.
Items filter_fallback_items(const Items& items, std::string_view typed);

// The document's lines before the cursor line, each followed by a newline, then the line prefix
// (the lines past the end of the text are left out).
std::string text_before_cursor(std::string_view text, std::uint32_t line, std::string_view line_prefix);

// Whether a path lies in a scripted-localisation folder.
bool in_scripted_loc_folder(std::string_view path);

// Whether the cursor stands where a field of a scripted-localisation definition may be written:
// inside a "defined_text" block and no "text" block, not after a '=' on its line.
bool scripted_loc_applies(std::string_view text, std::uint32_t line, std::string_view line_prefix);

// The child rules of the rules' top-level "scripted_loc" block; none without one.
std::optional<rules::RuleList> scripted_loc_rules(const rules::RuleSet& rules);

// "name" and "text", offered inside a scripted-localisation definition when the rules have none.
Items default_scripted_loc_items();

}  // namespace qelvok::analysis::completion::request
