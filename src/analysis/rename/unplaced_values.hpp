#pragma once
// Words a rename cannot place: a word (key or value, keyed or bare) that spells an entity's name
// (ASCII case ignored) where the rules do not describe it: under a statement whose key no rule
// matches there, in a block the rules leave undescribed or read as ignored, or in a file no type's
// path covers. Such a word is no use, and references do not list it; renaming it or leaving it
// could both break the mod, so a rename that meets one is refused. Where the rules read the place
// as something else (`set_province_flag = copper` under the alias of that name) the word blocks
// nothing.
//
// The scan records each file's untold words by the hash of their name (`info/untold_words`); a
// rename reads only the files the record names, finds each word there and, for a word untold only
// in some readings of its file (under a key that is a call only while it names an instance), asks
// the rules at its place again with the index of now.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "info/name_template.hpp"
#include "info/untold_words.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::rename {

// One untold word of a file, found in its text: where its name starts (1-based line, column in
// characters, as the parser gives them), what it is, why it is untold, and its statement's key
// (one pair of quotes removed; empty for a bare value).
struct UntoldPlace {
  parser::Position at;
  info::UntoldKind kind = info::UntoldKind::Value;
  info::UntoldReason reason = info::UntoldReason::Undescribed;
  std::string key;
  friend bool operator==(const UntoldPlace&, const UntoldPlace&) = default;
};

// What a conditional word's place is asked with: the workspace's state when the request began.
struct UntoldCheckInputs {
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const validation::NameSet> rule_names;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  std::shared_ptr<const index::type_index::TypeIndex> type_index;
  std::shared_ptr<const validation::InlineScriptRegistry> inline_scripts;
  // The rules' name templates: a statement whose key names an instance through one is a call, whose
  // arguments the parameters' uses tell (`parameter_uses`).
  std::vector<info::NameTemplate> templates;
  std::uint8_t game = 255;
  bool scope_checks = true;
  bool variable_checks = true;
};

// The words of `file` (parsed from `text`; its root-relative path `path`) among `words` (its
// recorded untold words filed under the hash of `name`) that spell `name`, in document order. A
// conditional word counts only where the rules at its place, asked with `inputs` on the tree's
// string table `strings`, leave it undescribed (`undescribed_place`) and no statement around it is
// a call (a key that names an instance of the type index through a name template).
std::vector<UntoldPlace> untold_places(const parser::ParsedFile& file, std::string_view text, std::string_view path,
                                       std::string_view name, std::span<const info::UntoldWord> words,
                                       const UntoldCheckInputs& inputs, const string_table::StringTable& strings);

// Whether the rules at a word of a statement (`at`, asked at its first character; `block`: the
// statement's value is a block) leave its place undescribed: nothing is known there, the rules
// could not follow the blocks down to it, its block holds no rule, no rule of its key takes the
// statement's form (a plain value under rules that take only a block), or every rule of its key
// that does reads it as ignored.
bool undescribed_place(const std::optional<validation::RulesAtPos>& at, bool block);

// Whether the rules at a value without a key (`at`, asked at it) leave it undescribed: nothing is
// known there (as `undescribed_place`), or no rule there for such values takes `value` (a word
// where only numbers are read, or only rules that read it as ignored).
bool undescribed_bare(const std::optional<validation::RulesAtPos>& at, const parser::Value& value,
                      const string_table::StringTable& strings, const rules::RuleSet& rules);

}  // namespace qelvok::analysis::rename
