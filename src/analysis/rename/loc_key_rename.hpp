#pragma once
// The plain parts of renaming a localisation key: the key family a rename starts from (the stem
// and its "_desc", "_tooltip", "_desc_tooltip" and "_tooltip_desc" members), the check of the new
// keys against each other and against the known keys, the name check of a coupled entity, which
// instances mark their files for the script search, and one localisation file's edits (entry keys
// and '$key$' / '$key|fmt$' references).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/rename/coupled_plan.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::rename {

// Whether some localisation source knows a key.
using KnownKeyTest = std::function<bool(std::string_view)>;

// The old key with its family suffixes ("_desc", "_tooltip", repeated, exact case) taken off
// the end, and what was taken off.
struct KeyFamily {
  std::string stem;
  std::string suffix;
  friend bool operator==(const KeyFamily&, const KeyFamily&) = default;
};
KeyFamily key_family(std::string_view old_key);

// The renames a key rename starts from: every family member that is the old key or a known key,
// moved to the new stem (the new name without the family suffix, ASCII case ignored), so that the
// old key gets the new name as typed. A new name that does not end with the old key's family
// suffix renames the old key alone; an old key outside the five family forms is renamed to the
// new name as typed. The map's old keys are ASCII lower-cased.
KeyRenameMap family_key_renames(std::string_view old_key, std::string_view new_name, const KnownKeyTest& known);

// Joins the document plans of one search pass, in order, into the rename's maps through the
// conflict-checked inserts; the pass's edits go to `edits`. True when some key rename is new (the
// search goes on with another pass).
std::variant<bool, RenameError> absorb_search_pass(std::vector<DocumentRenamePlan> plans, KeyRenameMap& keys,
                                                   RenamePlan::EntityMap& entities, std::vector<FileEdits>& edits);

// None when no two new keys collide (ASCII case ignored) and no new key is a known key, unless it
// is the entry's own old key or another key that is being renamed away; else "localisation key
// '{}' already exists" naming the new key.
std::optional<RenameError> check_new_keys(const KeyRenameMap& keys, const KnownKeyTest& known);

// Whether a key (ASCII lower-cased) is defined, but only outside the workspace: by the base game
// or a parent mod, whose files a rename does not edit.
using OutsideOnlyTest = std::function<bool(std::string_view)>;

// None when the workspace defines every old key that is defined at all; else "localisation key
// '{}' is defined only outside the workspace (base game or parent mod); renaming it would leave
// its references without a definition", naming the first such old key in byte order.
std::optional<RenameError> check_old_keys_defined_here(const KeyRenameMap& keys, const OutsideOnlyTest& outside_only);

// Whether some binding without an explicit key derives, lower-cased, an old key of the map from
// the entity name.
bool any_coupled_loc_key_exists(std::span<const rules::TypeLocalisation> bindings, const KeyRenameMap& keys,
                                std::string_view name);

// Where the rename of an entity joins the coupled road: the first binding without an explicit
// key (the type's own, then its subtypes' in rule order) whose key derived from the old name is
// known, with that key and the key the same binding derives from the new name. None when the type
// (the text before the first '.') binds no known key to the entity, or the rules lack the type.
struct CoupledKeyStart {
  std::string old_key;
  std::string new_key;
  friend bool operator==(const CoupledKeyStart&, const CoupledKeyStart&) = default;
};
std::optional<CoupledKeyStart> coupled_key_start(const rules::RuleSet& rules, std::string_view type,
                                                 std::string_view old_name, std::string_view new_name,
                                                 const KnownKeyTest& known);

// The files of the instances whose lower-cased name is an old key, or whose type's or subtypes'
// bindings derive one; each file once, in no particular order.
std::vector<std::string> coupled_instance_files(const rules::RuleSet& rules,
                                                const index::type_index::TypeIndex& index, const KeyRenameMap& keys);

// "{type} '{new name}' already exists" when another instance of the type has the new name (ASCII
// case ignored); a change of case only passes.
std::optional<RenameError> entity_name_taken(const index::type_index::TypeIndex& index, std::string_view type,
                                             std::string_view old_name, std::string_view new_name);

// What every localisation file of one key rename is edited against.
struct LocFileRenameRequest {
  std::optional<std::string> position_encoding;  // absent counts as "utf-16"
  std::shared_ptr<const KeyRenameMap> renames;   // old key (ASCII lower-cased) -> new key
  support::TextSet reserved;                     // keys (ASCII lower-cased) no file may already define
};

using LocFileEdits = std::variant<FileEdits, RenameError>;

// One localisation file's edits: its entries whose key is renamed, then every '$old$' or
// '$old|fmt$' reference line by line; keys and references compare ignoring ASCII case. A file that
// defines a reserved key that is not renamed answers only "localisation key '{}' already exists".
// Nothing to edit: the empty list. `path` chooses the format (CSV or YAML-like).
std::vector<LocFileEdits> loc_file_key_edits(const LocFileRenameRequest& request, std::string_view uri,
                                             std::string_view path, std::string_view text);

// The ranges of every '$key$' or '$key|fmt$' reference to `key` in a localisation file's text,
// ASCII case ignored, line by line: the places besides its entries that a rename of the key edits
// in the file (absent encoding: "utf-16").
std::vector<EditRange> loc_file_key_references(std::string_view text, std::string_view key,
                                               std::optional<std::string_view> encoding);

}  // namespace qelvok::analysis::rename
