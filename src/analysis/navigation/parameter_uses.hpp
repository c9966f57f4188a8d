#pragma once
// The values calls pass to parameters as uses of the entities they name. A callee's body uses a
// parameter as a key (a call of what the templates there make of the value), as a value the rules
// type, or passes it on (info/parameter_uses resolves all three against the index): a call
// `callee = { p = X }` then uses X as that place takes it, at the name's own characters inside X.
// Where the place cannot be told (a key no template may make, or a value that names instances of
// two types the place takes), the value is no use, and a value spelling the entity is kept apart
// so that a rename can refuse.
//
// Positions are those of the trees and records: 1-based lines, columns in characters.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/navigation/use_sites.hpp"
#include "info/parameter_uses.hpp"

namespace qelvok::analysis::navigation {

// A value a call passes that may name the entity where its callee's place cannot be told.
struct UntoldValue {
  std::shared_ptr<const std::string> file;
  parser::Position call;   // the start of the call's statement
  std::string callee;      // as its definition writes it
  std::string parameter;   // ASCII-lower-cased
};

// The entity asked about, with what its names are read by.
struct ParameterEntity {
  std::string_view type_name;  // without a subtype
  std::string_view instance_name;
  std::span<const info::NameTemplate> templates;
  const index::type_index::TypeIndex* types = nullptr;  // none: no value names an instance
};

// The callees with a parameter that may take the entity, or that takes something where no place
// can be told.
std::vector<const info::ParameterCallee*> callees_for(std::span<const info::ParameterCallee> callees,
                                                      const ParameterEntity& entity);

// The hashes of every text a value may be when it spells the entity (through any template of its
// type, or as its bare name): a call whose arguments hold none of them passes nothing of it.
std::vector<std::uint32_t> spelling_hashes(const ParameterEntity& entity);

// The arguments of one call of `callee` read for the entity: each value that names it is a use
// (appended to `uses`, at the name's own characters), each that may name it where the place
// cannot be told goes to `untold`.
void read_call_arguments(const info::ParameterCallee& callee, std::span<const info::CallArgument> arguments,
                         const std::shared_ptr<const std::string>& file, const ParameterEntity& entity,
                         std::vector<UseSite>& uses, std::vector<UntoldValue>& untold);

// The block-valued statements of a tree whose key a template makes from the name of a callee of
// the table (indices into the tree's entries, in order): the only statements of the tree that may
// pass something to a parameter.
std::vector<std::uint32_t> callee_blocks(const parser::ParsedFile& file, const string_table::StringTable& strings,
                                         std::span<const info::NameTemplate> templates,
                                         const info::ParameterTable& table);

// The calls in an open document's tree that may pass the entity, for each of `callees` in turn
// (indices into the tree's entries, in document order): among the tree's `callee_blocks`, those
// with an argument spelling the entity (`spelt`) whose key a template of the callee's type makes
// from its name where the rules let that template make the key there, but for a statement that
// defines an instance, as the callee's uses in the tree are listed. The file is walked with the
// rules once (at `path`; its instances are collected at `instances_path`), and only when some
// such block names a callee.
std::vector<std::vector<std::uint32_t>> tree_calls(const parser::ParsedFile& file, std::string_view path,
                                                   std::string_view instances_path, const rules::RuleSet& rules,
                                                   const string_table::StringTable& strings,
                                                   const info::DerivedIndex& derived,
                                                   const index::type_index::TypeIndex* types,
                                                   std::span<const std::uint32_t> blocks,
                                                   std::span<const info::ParameterCallee* const> callees,
                                                   std::span<const std::uint32_t> spelt);

// The arguments of the block-valued statement that starts at `call` in the tree (none where no
// such statement starts there), as a file's record holds them.
std::vector<info::CallArgument> tree_call_arguments(const parser::ParsedFile& file,
                                                    const string_table::StringTable& strings, parser::Position call);

// The entity the value at `at` names as an argument of the call whose block holds it: the block's
// key a call of a callee (by the templates the rule walk lets make it there, of an instance
// `types` knows), whose parameter of the argument's key takes the value as exactly one entity.
std::optional<UsedEntity> parameter_value_use_at(const parser::ParsedFile& file, std::string_view path,
                                                 const rules::RuleSet& rules, const string_table::StringTable& strings,
                                                 const info::DerivedIndex& derived,
                                                 const index::type_index::TypeIndex& types,
                                                 const info::ParameterTable& callees, parser::Position at);

}  // namespace qelvok::analysis::navigation
