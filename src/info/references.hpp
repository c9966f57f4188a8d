#pragma once
// References from values to type instances found by walking a file with the rules (rule-walk
// references), and the name templates that turn keys built around an instance name into uses of
// that instance. Pure functions of a parsed file, the rules and (for templates) the type index.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/shared_text.hpp"
#include "index/type_index.hpp"
#include "info/file_reference.hpp"
#include "info/key_guards.hpp"
#include "info/name_template.hpp"
#include "info/untold_words.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {

// One type a field key references, and the type whose rule block holds the rule (absent for
// alias, single-alias and other root rules).
struct KeyTypeEntry {
  SharedText type;
  std::optional<SharedText> owner;
  // The key's block holds values without keys of this type (`events = { <event> }`), rather than
  // the key's own value being one.
  bool list = false;
  // A literal alias of some category is keyed by the key itself and its own rule gives the value this
  // type (`alias[trigger:has_province_modifier] = <event_modifier>`): the key is read as that alias
  // wherever it stands, so its value is a use in a block the rules leave undescribed too. A field of
  // some rule's body (`add_province_modifier = { name = <event_modifier> }`) says nothing of such a
  // block.
  bool alias_key = false;
};
// ASCII-lower-cased field key → referenced types, in insertion order; and the types the rules
// give values under keys no one word names.
struct KeyTypeIndex : support::TextMap<std::vector<KeyTypeEntry>> {
  using Keys = support::TextMap<std::vector<KeyTypeEntry>>;
  using Keys::Keys;
  // A value typed under a key of a pattern (`scalar = <t1>`, `enum[dirs] = <t1>`, `<t2> = <t1>`,
  // `value_set[marks] = <t1>`, an alias whose name is a pattern), or a block of such a key holding
  // values without keys of a type (`list`): one entry per type, owner and kind. Where one applies
  // to a file, a key the map does not hold is typed by the rules at its place.
  std::vector<KeyTypeEntry> patterns;
};

// A reference of one file as the reference lists give it.
struct ReferenceRecord {
  std::string type;
  std::string name;
  SharedText file;
  Range full_range;
  Range name_range;
  bool from_template = false;
};

// Where an instance name is written with a type; filed under (type, lower-cased name).
struct ReferenceSite {
  // As written; shares the text of its name's lower-cased key, or of the site filed before it,
  // where they are the same bytes (most sites are written as their key is).
  SharedText name;
  SharedText file;
  Range full_range;
  Range name_range;
};

struct ReferenceLocation {
  SharedText file;
  Range full_range;
  Range name_range;
  friend bool operator==(const ReferenceLocation&, const ReferenceLocation&) = default;
};

// A key that may be a template use: the key as written and its statement range. A file's tokens
// of one text share it.
struct NameToken {
  NameToken() = default;
  NameToken(SharedText text, Range range) : text(std::move(text)), range(range) {}
  NameToken(std::string_view text, Range range) : text(text), range(range) {}
  SharedText text;
  Range range;
  friend bool operator==(const NameToken&, const NameToken&) = default;
};

// What the key uses are read with: the rule set's name templates (`collect_name_templates`) and
// the rule keywords: the literal alias keys of every category, ASCII-lower-cased. A key of a block
// no rules describe that a category names literally is that alias, as it is where a category's
// rules describe the block, and never a use; a literal field or value of some rule's body says
// nothing of a block the rules leave undescribed, so such a key may still be a call.
// A key that only a name template of a type matches (a category's template, a field keyed by a
// type) is a call where it names an instance the type index `instances` knows (none: it names
// none); a walk that records (`record_guards`) reads its block under conditions instead.
struct KeyUseRules {
  std::span<const NameTemplate> templates;
  const support::TextSet* key_names = nullptr;
  const index::type_index::TypeIndex* instances = nullptr;
  bool record_guards = false;
  // Where the walk appends the file's untold words (`untold_words.hpp`); none: not recorded.
  std::vector<UntoldWord>* untold = nullptr;
};

namespace references {

// Field key → referenced types: the rule set's own key index when it has one, else derived as the
// rule set derives it, from the leaf rules at any depth of every root, alias and single-alias
// rule; and, without an owner, the name of every alias whose own rule is `name = <type>`. Keys
// whose block holds values without keys of a type (`events = { <event> }` at any depth of a root,
// alias or single-alias rule) are filed as list entries. Where an entry applies to a file, the
// rules at a statement of its key tell whether its values are uses.
KeyTypeIndex build_key_type_index(const rules::RuleSet& rules);

// Appends the file's rule-walk references, in document order: the values of keyed statements,
// and the values without keys in the block of a list key. Rules at a position are asked only
// on levels that hold an entry whose key is ambiguous for this file, once per such level.
// A block whose key only a category's name template matches is a call where the key names an
// instance `instances` knows (none: it names none).
void collect_rule_walk_references(const parser::ParsedFile& file, const string_table::StringTable& table,
                                  const KeyTypeIndex& key_types, const rules::RuleSet& rules,
                                  std::string_view path, std::vector<FileReference>& out,
                                  const index::type_index::TypeIndex* instances = nullptr);

// The same walk, which also decides every key of the file as a use through the name templates
// (`keys`, sized to the file's entries). Every block the rules describe is followed down with the
// rules each key matches; the rules at a position are asked only at the first statement of a
// block whose own key the walk could not follow (the file's top level, an instance's body).
void collect_rule_walk(const parser::ParsedFile& file, const string_table::StringTable& table,
                       const KeyTypeIndex& key_types, const rules::RuleSet& rules, std::string_view path,
                       std::vector<FileReference>& out, const KeyUseRules& key_rules, KeyUses& keys);

// The statement ranges of the references to (type, name) in the file: references of the type or
// of one of its subtypes ("type.subtype"), the name ignoring ASCII case (the games read names so).
std::vector<Range> reference_ranges(const parser::ParsedFile& file, const string_table::StringTable& table,
                                    const rules::RuleSet& rules, std::string_view path,
                                    std::string_view type_name, std::string_view instance_name);

// The rule set's name templates, distinct, in the order first met.
std::vector<NameTemplate> collect_name_templates(const rules::RuleSet& rules);
// Appends the keys of the children (and all blocks below) that some template may make
// (`keys`), with each one's entry index in `entries`.
void collect_name_tokens(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                         const string_table::StringTable& table, const KeyUses& keys, std::vector<NameToken>& out,
                         std::vector<std::uint32_t>& entries);
// The template uses among the tokens of one file (`entries`: each token's entry, read in `keys`):
// instances the index knows, through templates the rules allow at the token, except where the
// token defines an instance (of any type: a same-named entity of another type is no use). A use's
// name range is the instance's name inside the key. A quoted key is matched without its quotes
// (`key_name`).
std::vector<FileReference> template_references(std::span<const NameToken> tokens, std::span<const std::uint32_t> entries,
                                               const KeyUses& keys, std::string_view file,
                                               std::span<const NameTemplate> templates,
                                               const index::type_index::TypeIndex& index);
// The template uses among the tokens of one file made through the given (token, template) pairs,
// in their order.
// A token under a condition of the file's guards (`conditions`, answered against `index`) is tried
// only while it holds.
std::vector<FileReference> template_references_of_pairs(
    std::span<const NameToken> tokens, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs,
    std::string_view file, std::span<const NameTemplate> templates, const index::type_index::TypeIndex& index,
    FileConditions* conditions = nullptr);
// Where the file's instances of every type start, read from the index once at the first question
// and then looked up by position: a key at one of them is no use of a same-named instance, of its
// own type or another. A file of many definitions asks once per key, so the list is not read again.
class InstanceStarts {
 public:
  InstanceStarts(const index::type_index::TypeIndex& index, std::string_view file) : index_(index), file_(file) {}
  bool defines_instance_at(parser::Position at);

 private:
  const index::type_index::TypeIndex& index_;
  std::string_view file_;
  std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> starts_;  // (line, column), sorted
};
// The template use of an instance by a key token: the statement's range, and as name range the
// instance's name inside the key (`middle`, after the template's prefix and an opening quote).
FileReference template_reference(const NameToken& token, const NameTemplate& tmpl, std::string_view middle);
// The same with `type`, the template's type name as a shared text (references of one template share it).
FileReference template_reference(const NameToken& token, const NameTemplate& tmpl, std::string_view middle,
                                  const SharedText& type);
// Whether the candidate is prefix + instance name (ASCII case ignored) + suffix of a template of
// the type.
bool matches_name_template(std::span<const NameTemplate> templates, std::string_view type_name,
                           std::string_view instance_name, std::string_view candidate);
// Where the instance name starts in such a candidate: the matching template's prefix length in
// bytes; none when no template of the type makes the candidate from the name.
std::optional<std::size_t> name_template_offset(std::span<const NameTemplate> templates, std::string_view type_name,
                                                std::string_view instance_name, std::string_view candidate);

}  // namespace references


}  // namespace qelvok::info
