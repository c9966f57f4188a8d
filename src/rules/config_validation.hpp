#pragma once
// Rules config validation: the names that rules refer to (types in angle brackets, enum[..]
// and complex_enum[..], single_alias_right[..]) are collected per rules file and checked
// against the finished rule set; each undefined one is a QZ601 finding.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "rules/findings.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::rules {

enum class ReferenceKind : std::uint8_t { Type, Enum, SingleAlias };

// "type", "enum" or "single_alias".
std::string_view reference_kind_label(ReferenceKind kind);

// One reference a rules file makes, at the start of the entry or bare value holding it.
struct RuleReference {
  std::filesystem::path file;
  std::string name;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  ReferenceKind kind = ReferenceKind::Type;
  friend bool operator==(const RuleReference&, const RuleReference&) = default;
};

// One top-level single_alias[NAME] entry.
struct DefinitionSite {
  std::string name;
  std::filesystem::path file;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const DefinitionSite&, const DefinitionSite&) = default;
};

// Appends the references of one child of a parsed rules file and of everything below it,
// depth first in document order.
void collect_references(parser::ChildRef child, const parser::ParsedFile& file,
                        const string_table::StringTable& table,
                        const std::filesystem::path& path, std::vector<RuleReference>& out);

// Appends the single-alias definition sites of a file's top level.
void collect_definitions(const parser::ParsedFile& file, const string_table::StringTable& table,
                         const std::filesystem::path& path, std::vector<DefinitionSite>& out);

// One QZ601 finding per reference that the rule set does not define, in reference order.
std::vector<RulesDiagnostic> report_undefined(const std::vector<RuleReference>& references,
                                              const RuleSet& rules);

// A rules document checked on its own against a rule set (an open rules file).
struct RulesDocument {
  std::filesystem::path path;
  const parser::ParsedFile* file = nullptr;
};

// Collects the references of every document and reports the undefined ones.
std::vector<RulesDiagnostic> validate_references(std::span<const RulesDocument> documents,
                                                 const RuleSet& rules,
                                                 const string_table::StringTable& table);

}  // namespace qelvok::rules
