#pragma once
// One script document's share of a localisation-key rename. Given the old keys (ASCII
// lower-cased) with their new texts, a document gets:
//  - an edit for every token the rules read as a localisation key whose text is an old key, and
//    for every explicit localisation field of an entity whose value is one;
//  - the entities whose names change because one of their derived keys (prefix + name + suffix,
//    from the type's and its matched subtypes' localisation bindings) is renamed: their
//    definition token is replaced by the implied name, and every derived key of theirs is planned
//    with its new text.
// The rename driver runs it over every script file, again and again while it finds new keys.
//
// Ranges are 0-based lines and columns in the position units of the encoding passed in.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/rename/rename_edits.hpp"
#include "analysis/rename/rename_plan.hpp"
#include "index/type_index.hpp"
#include "rules/model.hpp"
#include "string_table/string_table.hpp"
#include "support/position_units.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::rename {

// Old key (ASCII lower-cased) -> new key as it will be written.
using KeyRenameMap = RenamePlan::KeyMap;

// What every document of one planning pass is read against.
struct CoupledPlanInputs {
  std::shared_ptr<const rules::RuleSet> rules;  // none: nothing is planned
  std::shared_ptr<const validation::NameSet> rule_names;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  std::shared_ptr<const index::type_index::TypeIndex> type_index;
  string_table::StringTable strings;  // the shared table; each document is parsed under its own overlay
  std::uint8_t game = 255;
  std::string encoding = "utf-16";
};

struct DocumentRenamePlan {
  std::vector<FileEdits> file_edits;  // empty, or the one document's edits
  RenamePlan plan;
};

// The localisation bindings that apply to one instance: the type's own, then those of every
// subtype whose "type.subtype" group of the file's collection lists an instance at the same
// definition line and column, each in rule order.
class CoupledBindings {
 public:
  CoupledBindings(const rules::TypeDefinition& type, const index::type_index::TypeCollection& subtype_instances,
                  std::uint32_t line, std::uint16_t column);
  // The next binding, or null when there are no more.
  const rules::TypeLocalisation* next_coupled_binding();

 private:
  const rules::TypeDefinition& type_;
  const index::type_index::TypeCollection& subtype_instances_;
  std::uint32_t line_;
  std::uint16_t column_;
  const std::vector<rules::TypeLocalisation>* group_;
  std::size_t in_group_ = 0;
  std::size_t next_subtype_ = 0;
};

// The plan of one document whose workspace-relative path is `path`. Refusals: "a coupled
// localisation key must retain its rule-defined prefix and suffix: '<new key>' does not match the
// pattern '<prefix>$<suffix>' that binds it to <type> '<entity>'", "coupled localisation
// bindings disagree on the entity name", "a coupled entity has no editable script identifier;
// filename-derived entities require a file rename", and the plan's conflict. `source`: the text
// is an open document's or a file's read from disk (support/position_units.hpp).
std::variant<DocumentRenamePlan, RenameError> plan_coupled_rename(
    const CoupledPlanInputs& inputs, std::string_view uri, std::string_view path, std::string_view text,
    const KeyRenameMap& keys, support::paths::TextSource source);

// Whether a position (0-based line, character in position units) lies inside one of the edits,
// both ends included; the document of an edit is not compared.
bool edits_cover_position(const std::vector<FileEdits>& edits, std::uint32_t line, std::uint32_t character);

}  // namespace qelvok::analysis::rename
