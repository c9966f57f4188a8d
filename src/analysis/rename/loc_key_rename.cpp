/*
 * Supplies the steps of a localisation key rename as separate functions. The old key is widened to
 * its family of known keys, the script search adds further key and entity renames pass by pass,
 * and the collected map is checked for collisions and for keys defined elsewhere. Other functions
 * link keys to entities through the rules' localisation bindings, and the last ones turn the map
 * into text edits for one localisation file. The shared convention is that a rename map is keyed
 * by ASCII lower-cased old keys, while its values keep their case.
 */
#include "analysis/rename/loc_key_rename.hpp"

#include <array>
#include <iterator>
#include <utility>

#include "analysis/navigation/scanners.hpp"
#include "localization/model.hpp"
#include "localization/service.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::rename {

// Takes suffixes off the end until none is left: "farm_desc_tooltip" loses "_tooltip", then
// "_desc", leaving the stem "farm" and the suffix "_desc_tooltip". The stem stays a prefix of the
// old key, so its length marks where the suffix begins.
KeyFamily key_family(std::string_view old_key) {
  constexpr std::string_view kDesc = "_desc";
  constexpr std::string_view kTooltip = "_tooltip";
  std::string_view stem = old_key;
  while (true) {
    if (stem.ends_with(kDesc)) {
      stem.remove_suffix(kDesc.size());
    } else if (stem.ends_with(kTooltip)) {
      stem.remove_suffix(kTooltip.size());
    } else {
      break;
    }
  }
  return KeyFamily{std::string(stem), std::string(old_key.substr(stem.size()))};
}

// Example: "farm_desc" renamed to "mill_desc" has the stems "farm" and "mill". If "farm" and
// "farm_tooltip" are known, the map gets farm to mill, farm_tooltip to mill_tooltip and farm_desc
// to mill_desc.
KeyRenameMap family_key_renames(std::string_view old_key, std::string_view new_name, const KnownKeyTest& known) {
  const KeyFamily family = key_family(old_key);
  // The key renamed gets the name typed: a new name without the family suffix cannot carry the
  // family along, so the key is renamed alone (a key coupled to an entity through that suffix is
  // then refused by the coupled plan, which names the pattern).
  if (!family.suffix.empty() && !support::ascii_iends_with(new_name, family.suffix)) {
    return KeyRenameMap{{support::ascii_lower(old_key), std::string(new_name)}};
  }
  std::string_view new_stem = new_name;
  // The check above ensures that the new name is at least as long as the suffix, which
  // remove_suffix requires.
  new_stem.remove_suffix(family.suffix.size());
  constexpr std::array<std::string_view, 5> kMembers = {"", "_desc", "_tooltip", "_desc_tooltip", "_tooltip_desc"};
  // The map is keyed by the lower-cased old keys, as every localisation table and the games
  // compare keys; the new keys keep the case typed.
  KeyRenameMap out;
  for (const std::string_view tail : kMembers) {
    std::string member = family.stem + std::string(tail);
    // The old key passes even when it is not known; every other member must be.
    if (member != old_key && !known(member)) continue;
    out.emplace(support::ascii_lower(member), std::string(new_stem) + std::string(tail));
  }
  // Adds the old key only if the loop did not, as for "farm_desc_desc", whose suffix is not among
  // the members.
  out.try_emplace(support::ascii_lower(old_key), new_name);
  return out;
}

// The edits are moved out before any conflict is looked for, and the inserts stop at the first
// error, so on an error the maps and `edits` may already hold part of the pass. Only key renames
// decide the result; a new entity rename alone leaves it false.
std::variant<bool, RenameError> absorb_search_pass(std::vector<DocumentRenamePlan> plans, KeyRenameMap& keys,
                                                   RenamePlan::EntityMap& entities, std::vector<FileEdits>& edits) {
  for (auto& plan : plans) std::move(plan.file_edits.begin(), plan.file_edits.end(), std::back_inserter(edits));
  bool new_key = false;
  for (auto& plan : plans) {
    for (auto& [entity, name] : plan.plan.entities) {
      auto inserted = RenamePlan::insert_entity_rename(entities, entity, name);
      if (auto* error = std::get_if<RenameError>(&inserted)) return std::move(*error);
    }
    for (auto& [old_key, new_key_text] : plan.plan.keys) {
      auto inserted = RenamePlan::insert_key_rename(keys, old_key, new_key_text);
      if (auto* error = std::get_if<RenameError>(&inserted)) return std::move(*error);
      // The insert has already run above, so the short circuit skips no work, only the reading of
      // its result.
      new_key = new_key || std::get<bool>(inserted);
    }
  }
  return new_key;
}

// Relies on the map's keys being lower-cased, since each lowered new key is compared with them
// directly.
std::optional<RenameError> check_new_keys(const KeyRenameMap& keys, const KnownKeyTest& known) {
  support::TextSet claimed;
  for (const auto& [old_key, new_key] : keys) {
    const std::string lower = support::ascii_lower(new_key);
    const auto exists = [&new_key = new_key] { return cancelled_error("localisation key '" + new_key + "' already exists"); };
    // Catches two old keys moving to one new key, also when the new keys differ only in case.
    if (!claimed.insert(lower).second) return exists();
    // A change of case alone has `lower` equal to the old key and passes. A swap of a and b passes
    // too: each new key is known, but it is also an old key that moves away.
    if (lower != old_key && known(lower) && !keys.contains(lower)) return exists();
  }
  return std::nullopt;
}

std::optional<RenameError> check_old_keys_defined_here(const KeyRenameMap& keys, const OutsideOnlyTest& outside_only) {
  // Byte order, so that the key named does not depend on the map's hasher.
  std::optional<std::string_view> first;
  for (const auto& [old_key, new_key] : keys) {
    // The order test comes first, so the callback is asked only about keys that could replace the
    // current choice. The view stays valid because the map owns the text and is not changed here.
    if ((!first || old_key < *first) && outside_only(old_key)) first = old_key;
  }
  if (!first) return std::nullopt;
  return cancelled_error("localisation key '" + std::string(*first) +
                         "' is defined only outside the workspace (base game or parent mod); renaming it would leave "
                         "its references without a definition");
}

// Bindings with an explicit key are skipped, because only the others are expanded from the entity
// name. The expanded key is lower-cased to match the map's keys.
bool any_coupled_loc_key_exists(std::span<const rules::TypeLocalisation> bindings, const KeyRenameMap& keys,
                                std::string_view name) {
  for (const auto& binding : bindings) {
    if (binding.explicit_key) continue;
    if (keys.contains(support::ascii_lower(rules::expand_name_template(binding, name)))) return true;
  }
  return false;
}

namespace {

// Binding order decides which key wins. The old and the new key come from the same binding, so
// both follow one template.
std::optional<CoupledKeyStart> first_known_binding(std::span<const rules::TypeLocalisation> bindings,
                                                   std::string_view old_name, std::string_view new_name,
                                                   const KnownKeyTest& known) {
  for (const auto& binding : bindings) {
    if (binding.explicit_key) continue;
    std::string old_key = rules::expand_name_template(binding, old_name);
    if (known(old_key)) return CoupledKeyStart{std::move(old_key), rules::expand_name_template(binding, new_name)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CoupledKeyStart> coupled_key_start(const rules::RuleSet& rules, std::string_view type,
                                                 std::string_view old_name, std::string_view new_name,
                                                 const KnownKeyTest& known) {
  // The rules are searched by the base type, so "building.large" looks up "building".
  const std::string_view type_key = type.substr(0, type.find('.'));
  for (const rules::TypeDefinition& definition : rules.types) {
    if (definition.name != type_key) continue;
    if (auto start = first_known_binding(definition.localisation, old_name, new_name, known)) return start;
    for (const auto& subtype : definition.subtypes) {
      if (auto start = first_known_binding(subtype.localisation, old_name, new_name, known)) return start;
    }
    // The first definition of that name is final; later ones with the same name are not consulted.
    return std::nullopt;
  }
  return std::nullopt;
}

// An instance marks its file in either of two ways: its own name is an old key, or a binding
// derives one from it. With "farm_desc" in the map, an instance "farm" is marked by a binding that
// appends "_desc". The set keeps a file with several marked instances from being listed twice.
std::vector<std::string> coupled_instance_files(const rules::RuleSet& rules,
                                                const index::type_index::TypeIndex& index, const KeyRenameMap& keys) {
  support::TextSet files;
  for (const rules::TypeDefinition& type : rules.types) {
    const auto found = index.instances.find(type.name);
    if (found == index.instances.end()) continue;
    for (const auto& instance : found->second) {
      bool marked = keys.contains(support::ascii_lower(instance.name)) ||
                    any_coupled_loc_key_exists(type.localisation, keys, instance.name);
      // Subtype bindings are tried only while nothing has matched yet. All subtypes are tried,
      // whether or not the instance belongs to them.
      for (std::size_t i = 0; !marked && i < type.subtypes.size(); ++i) {
        marked = any_coupled_loc_key_exists(type.subtypes[i].localisation, keys, instance.name);
      }
      if (marked) files.insert(instance.file.str());
    }
  }
  return std::vector<std::string>(files.begin(), files.end());
}

// The type is looked up as given, with no cut at '.', so it must be spelled as the index spells
// it.
std::optional<RenameError> entity_name_taken(const index::type_index::TypeIndex& index, std::string_view type,
                                             std::string_view old_name, std::string_view new_name) {
  const auto found = index.instances.find(type);
  if (found == index.instances.end()) return std::nullopt;
  for (const auto& instance : found->second) {
    // Instances that carry the old name are exempt, which is what lets "farm" become "Farm".
    if (support::ascii_iequals(instance.name, new_name) && !support::ascii_iequals(instance.name, old_name)) {
      return already_exists_error(type, new_name);
    }
  }
  return std::nullopt;
}

namespace {

// Character columns of one line converted to the request's units: "utf-32" counts characters,
// anything else UTF-16 code units.
std::uint32_t loc_line_units(std::string_view line, std::uint32_t characters, std::string_view encoding) {
  return support::paths::chars_to_position_units(line, characters, encoding);
}

// Appends the ranges of one line's '$key$' references (`key` lower-cased; `lower` the line
// lower-cased).
void line_key_references(std::string_view line, std::string_view lower, std::uint32_t index, std::string_view key,
                         std::string_view encoding, std::vector<EditRange>& out) {
  // A plain substring test that spares most lines the scan for '$' references.
  if (lower.find(key) == std::string_view::npos) return;
  const std::uint32_t width = support::paths::char_count(key);
  for (const std::uint32_t column : navigation::dollar_parameters(line, key)) {
    // The range is only as wide as the key, so a "|fmt" part after it is left alone. Both ends are
    // converted separately, since characters before or inside the key may take two UTF-16 units.
    out.push_back(EditRange{index, loc_line_units(line, column, encoding), index,
                            loc_line_units(line, column + width, encoding)});
  }
}

}  // namespace

// Works in two passes over the same text: parsed entries give the edits of the keys themselves,
// then a line scan gives the edits of references. If parsing yields no file list, the first pass
// is skipped and references are still edited.
std::vector<LocFileEdits> loc_file_key_edits(const LocFileRenameRequest& request, std::string_view uri,
                                             std::string_view path, std::string_view text) {
  const std::string_view encoding = request.position_encoding ? std::string_view(*request.position_encoding) : "utf-16";
  // An absent map is treated as an empty one, so the reserved keys are still checked.
  static const KeyRenameMap kNoRenames;
  const KeyRenameMap& renames = request.renames ? *request.renames : kNoRenames;
  const auto lines = support::paths::split_lines(text);
  std::vector<RenameEdit> edits;

  const auto parsed = localization::service::parse_loc_document(path, text, localization::kEncodingUnknown);
  if (const auto* files = std::get_if<std::vector<localization::LocalisationFile>>(&parsed)) {
    for (const auto& file : *files) {
      for (const auto& entry : file.entries) {
        // Entry keys compare ignoring ASCII case, like the lower-cased old and reserved keys.
        const std::string lower_key = support::ascii_lower(entry.key);
        const auto renamed = renames.find(lower_key);
        if (renamed == renames.end()) {
          // Reached only for keys that are not being renamed. The error replaces all edits
          // gathered so far.
          if (request.reserved.contains(lower_key)) {
            return {cancelled_error("localisation key '" + entry.key + "' already exists")};
          }
          continue;
        }
        const std::uint64_t recorded = entry.key_position.line;
        // Recorded lines count from 1 and edits from 0; a recorded 0 stays 0 instead of wrapping
        // round.
        const std::uint32_t line = recorded == 0 ? 0 : static_cast<std::uint32_t>(recorded - 1);
        const std::uint32_t width = support::paths::char_count(entry.key);
        EditRange range{line, 0, line, width};
        if (line < lines.size()) {
          const std::string_view l = lines[line];
          // The column is found by searching the line for the key as written: for " farm:0" it is
          // 1, giving the range 1 to 5. If the key is not found, column 0 is used.
          const std::size_t at = l.find(entry.key);
          const std::uint32_t column = at == std::string_view::npos ? 0 : support::paths::char_count(l.substr(0, at));
          range.start_character = loc_line_units(l, column, encoding);
          range.end_character = loc_line_units(l, column + width, encoding);
        }
        edits.push_back(RenameEdit{range, renamed->second});
      }
    }
  }

  // ASCII lowering changes no byte count and no line break, so both splits have the same lines and
  // a position in one holds in the other.
  const std::string lower_text = support::ascii_lower(text);
  const auto lower_lines = support::paths::split_lines(lower_text);
  std::vector<EditRange> ranges;
  for (std::uint32_t line = 0; line < lower_lines.size() && line < lines.size(); ++line) {
    if (lower_lines[line].find('$') == std::string_view::npos) continue;
    for (const auto& [old_key, new_key] : renames) {
      ranges.clear();
      line_key_references(lines[line], lower_lines[line], line, support::ascii_lower(old_key), encoding, ranges);
      for (const EditRange& range : ranges) edits.push_back(RenameEdit{range, new_key});
    }
  }
  if (edits.empty()) return {};
  return {FileEdits{std::string(uri), std::move(edits)}};
}

std::vector<EditRange> loc_file_key_references(std::string_view text, std::string_view key,
                                               std::optional<std::string_view> encoding) {
  std::vector<EditRange> out;
  // Returns before the whole text is copied and lower-cased.
  if (text.find('$') == std::string_view::npos) return out;
  const std::string name = support::ascii_lower(key);
  const auto lines = support::paths::split_lines(text);
  const std::string lower_text = support::ascii_lower(text);
  const auto lower_lines = support::paths::split_lines(lower_text);
  for (std::uint32_t line = 0; line < lower_lines.size() && line < lines.size(); ++line) {
    if (lower_lines[line].find('$') == std::string_view::npos) continue;
    line_key_references(lines[line], lower_lines[line], line, name, encoding.value_or("utf-16"), out);
  }
  return out;
}

}  // namespace qelvok::analysis::rename
