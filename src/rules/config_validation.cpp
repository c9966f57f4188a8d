/*
 * Finds the types, enums and single aliases that parsed rule documents refer to and reports those
 * the rule set does not define. A recursive walk first gathers references from keys and values
 * into one flat list, and a second step looks each of them up. Findings keep the order of the walk
 * and the position of the entry or bare value they came from. Gathering single-alias definition
 * sites is a separate pass, which the reference check does not use: it relies on the rule set
 * instead.
 */
#include "rules/config_validation.hpp"

#include "rules/convert.hpp"
#include "rules/field_type.hpp"

namespace qelvok::rules {

namespace {

// Records a reference when the text is a type, enum or single-alias field.
void classify(std::string_view text, const std::filesystem::path& path, parser::Position at,
              std::vector<RuleReference>& out) {
  Field field = parse_field(text);
  RuleReference ref;
  if (const auto* single = std::get_if<SingleAliasField>(&field)) {
    ref.kind = ReferenceKind::SingleAlias;
    ref.name = single->name;
  } else if (const auto* type = std::get_if<TypeField>(&field)) {
    ref.kind = ReferenceKind::Type;
    ref.name = type_ref_base(type->type);
  } else if (const auto* value = std::get_if<ValueField>(&field)) {
    const auto* e = std::get_if<vt::Enum>(&value->value);
    // A value field that is not an enum names nothing to look up, so it is not recorded.
    if (e == nullptr) return;
    ref.kind = ReferenceKind::Enum;
    ref.name = e->name;
  } else {
    return;
  }
  ref.file = path;
  ref.line = at.line;
  ref.column = at.column;
  out.push_back(std::move(ref));
}

// Removes every quote at either end, paired or not: `""a"` becomes `a`. The result is a view into
// the caller's text.
std::string_view strip_outer_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view reference_kind_label(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::Type:
      return "type";
    case ReferenceKind::Enum:
      return "enum";
    case ReferenceKind::SingleAlias:
      return "single_alias";
  }
  // Reached only for a value outside the enumerators; it keeps the return defined.
  return "type";
}

// `child` must belong to `file`, which resolves it. References are appended depth first, an
// entry's key before its contents, so `out` follows the document.
void collect_references(parser::ChildRef child, const parser::ParsedFile& file,
                        const string_table::StringTable& table,
                        const std::filesystem::path& path, std::vector<RuleReference>& out) {
  switch (child.kind) {
    case parser::ChildKind::Entry: {
      const parser::Entry& entry = file.entry(child);
      // The key is classified as well as the value, so one entry can add two references, both at
      // the entry's start.
      classify(key_text(entry, table), path, entry.start, out);
      if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
        // A block has no text of its own to classify; its children are walked instead.
        for (parser::ChildRef inner : file.block(*block)) {
          collect_references(inner, file, table, path, out);
        }
      } else {
        classify(value_text(entry.value, table), path, entry.start, out);
      }
      break;
    }
    case parser::ChildKind::BareValue: {
      const parser::BareValue& bare = file.bare_value(child);
      if (const auto* block = std::get_if<parser::Block>(&bare.value)) {
        for (parser::ChildRef inner : file.block(*block)) {
          collect_references(inner, file, table, path, out);
        }
      } else {
        classify(value_text(bare.value, table), path, bare.start, out);
      }
      break;
    }
    case parser::ChildKind::Comment:
      break;
  }
}

void collect_definitions(const parser::ParsedFile& file, const string_table::StringTable& table,
                         const std::filesystem::path& path, std::vector<DefinitionSite>& out) {
  static constexpr std::string_view kOpen = "single_alias[";
  for (parser::ChildRef child : file.children) {
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(child);
    std::string key = key_text(entry, table);
    // `bare` points into `key`, so `key` has to live until the name has been taken.
    std::string_view bare = strip_outer_quotes(key);
    if (bare.size() < kOpen.size() + 1 || !bare.starts_with(kOpen) || bare.back() != ']') continue;
    DefinitionSite site;
    // Cuts off the opening text and the final bracket: `single_alias[foo]` has 17 characters, and
    // 17 - 13 - 1 leaves the 3 of `foo`.
    site.name = bare.substr(kOpen.size(), bare.size() - kOpen.size() - 1);
    site.file = path;
    site.line = entry.start.line;
    site.column = entry.start.column;
    out.push_back(std::move(site));
  }
}

std::vector<RulesDiagnostic> report_undefined(const std::vector<RuleReference>& references,
                                              const RuleSet& rules) {
  // These two lists are turned into sets once, so that each reference does not scan them again;
  // types and plain enums already have indices in the rule set.
  TextSet single_aliases;
  for (const SingleAliasDef& def : rules.single_aliases) single_aliases.insert(def.name);
  TextSet complex_enums;
  for (const ComplexEnumDef& def : rules.complex_enums) complex_enums.insert(def.name);

  std::vector<RulesDiagnostic> findings;
  for (const RuleReference& ref : references) {
    bool defined = false;
    switch (ref.kind) {
      case ReferenceKind::Type:
        // `modifier` counts as defined even when the rule set has no such type.
        defined = ref.name == "modifier" || rules.type_indices.contains(std::string_view(ref.name));
        break;
      case ReferenceKind::Enum:
        // An enum name may be the one accepted here by name, a plain enum or a complex enum; any
        // one of them is enough.
        defined = ref.name == "scripted_effect_params" ||
                  rules.enum_indices.contains(std::string_view(ref.name)) ||
                  complex_enums.contains(std::string_view(ref.name));
        break;
      case ReferenceKind::SingleAlias:
        defined = single_aliases.contains(std::string_view(ref.name));
        break;
    }
    // Repeated names are not merged: two undefined uses give two findings, each with its own
    // position.
    if (defined) continue;
    std::string message = "rule references undefined ";
    message += reference_kind_label(ref.kind);
    message += " `";
    message += ref.name;
    message += '`';
    findings.push_back(
        make_rules_diagnostic(ref.file, std::move(message), kCodeUndefinedRef, ref.line, ref.column));
  }
  return findings;
}

std::vector<RulesDiagnostic> validate_references(std::span<const RulesDocument> documents,
                                                 const RuleSet& rules,
                                                 const string_table::StringTable& table) {
  std::vector<RuleReference> references;
  for (const RulesDocument& doc : documents) {
    // A document without a parsed tree adds no references and does not stop the others.
    if (doc.file == nullptr) continue;
    for (parser::ChildRef child : doc.file->children) {
      collect_references(child, *doc.file, table, doc.path, references);
    }
  }
  // The lookup depends only on `rules`, so the order of the documents changes the order of the
  // findings but not which names are reported.
  return report_undefined(references, rules);
}

}  // namespace qelvok::rules
