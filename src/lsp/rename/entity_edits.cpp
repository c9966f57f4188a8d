// Renaming an entity: its places are those references list (analysis/navigation/entity_uses:
// every definition and use, open and closed, in every letter case, each at the name's own
// characters); the rename adds only the edit texts and its refusals. One text snapshot is read
// for every place; a place whose text no longer shows the name refuses the whole rename.
#include "lsp/rename/entity_edits.hpp"

#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <tuple>

#include "analysis/navigation/scanners.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "rules/rule_set.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/rename/unplaced_values.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;
namespace anav = analysis::navigation;
using arename::FileEdits;
using arename::RenameError;
using EditsResult = std::variant<std::vector<FileEdits>, RenameError>;

namespace {

// Whether the line's decoded characters show `name` (ASCII case ignored) from the parser column on
// (a carriage return is a character of the line but takes no column).
bool shows_name(std::span<const char32_t> line, std::uint32_t parser_column, std::string_view name) {
  const auto chars = anav::characters(name);
  const std::size_t column = support::paths::column_char_index(line, parser_column);
  if (column > line.size() || line.size() - column < chars.size()) return false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t a = line[column + i];
    const char32_t b = chars[i];
    if (a == b) continue;
    if (a >= 0x80 || b >= 0x80 || support::ascii_lower(static_cast<char>(a)) != support::ascii_lower(static_cast<char>(b))) {
      return false;
    }
  }
  return true;
}

// The edit range of a place: the name's own characters, as references list it (a quoted name keeps
// its quotes); widened over the quotes around it only when the new name brings quotes of its own.
arename::EditRange place_edit_range(anav::LineChars& lines, std::uint32_t line, std::uint32_t column,
                                    std::string_view old_name, std::string_view new_name) {
  if (new_name.size() >= 2 && new_name.front() == '"' && new_name.back() == '"') {
    return arename::name_range_in_line(lines, line, column, old_name);
  }
  const auto chars = lines.of(line);
  const std::size_t first = line < lines.count() ? support::paths::column_char_index(chars, column) : column;
  const auto start = static_cast<std::uint32_t>(first);
  const auto end = static_cast<std::uint32_t>(first + anav::characters(old_name).size());
  return arename::EditRange{line, lines.units(line, start), line, lines.units(line, end)};
}

// Why the rename cannot be made before any place is looked at: an entity the index knows while
// no rules (or none of its type) are loaded, a type whose instances are named by their files, or
// a new name that another instance of the type already has.
std::optional<RenameError> refusal(ServerState& state, const std::string& type_key, std::string_view old_name,
                                   std::string_view new_name) {
  const std::string_view bare = anav::unquote(new_name);
  bool known = false;
  std::optional<std::string> existing;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& all = state.workspace_info.type_index.get().instances;
    if (const auto found = all.find(type_key); found != all.end()) {
      for (const auto& instance : found->second) {
        known = known || support::ascii_iequals(instance.name, old_name);
        if (!existing && !support::ascii_iequals(bare, old_name) && support::ascii_iequals(instance.name, bare)) {
          existing = instance.name;
        }
      }
    }
  }
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  const rules::TypeDefinition* type = nullptr;
  if (rules) {
    for (const auto& definition : rules->types) {
      if (definition.name == type_key) {
        type = &definition;
        break;
      }
    }
  }
  if (known && !rules) return arename::cancelled_error("entity rules are not loaded");
  if (known && type == nullptr) return arename::cancelled_error("entity rules could not be located");
  if (type != nullptr && type->type_per_file) {
    return arename::cancelled_error("a " + type_key + " is named by its file (type_per_file); rename the file instead");
  }
  if (existing) return arename::already_exists_error(type_key, *existing);
  return std::nullopt;
}

// A value passed to a parameter that may name the entity where the callee's place cannot be told:
// renaming it or leaving it could both break the call, so the rename does neither. The call's line
// is named as an editor numbers its lines, from 1.
RenameError untold_refusal(const std::vector<anav::UntoldValue>& untold, std::string_view old_name) {
  const anav::UntoldValue& first = untold.front();
  return RenameError{arename::kRequestFailed,
                     "Rename cancelled: the call of '" + first.callee + "' in " + *first.file + " at line " +
                         std::to_string(navigation::helpers::lsp_line(first.call.line) + 1) + " passes '" +
                         std::string(old_name) + "' as its parameter '" + first.parameter +
                         "', which its body uses where what the value names cannot be told" +
                         (untold.size() > 1 ? " (" + std::to_string(untold.size()) + " such values in all)" : "") +
                         "; rename is limited to indexed references."};
}

// The entity's places, unless a value that may name it is passed to a parameter whose place in the
// callee cannot be told.
rt::Task<std::variant<anav::EntityPlaces, RenameError>> told_places(ServerHandle& handle, std::string type_key,
                                                                    std::string old_name) {
  auto collect = [shared = handle.state, type_key, old_name]() {
    return navigation::entity_places(*shared, type_key, old_name);
  };
  auto collecting = rt::block_in_place(std::move(collect));
  auto places = co_await std::move(collecting);
  if (!places.untold.empty()) co_return untold_refusal(places.untold, old_name);
  co_return std::move(places);
}

// Why the rename cannot go on although every place of the entity is known: a value spelling its name
// stands where the rules cannot place it.
rt::Task<std::optional<RenameError>> unplaced_values_refusal(ServerHandle& handle, std::string type_key,
                                                            std::string old_name, const anav::EntityPlaces& places) {
  auto placing = unplaced_values(handle, type_key, old_name, places);
  auto unplaced = co_await std::move(placing);
  if (auto* error = std::get_if<RenameError>(&unplaced)) co_return std::move(*error);
  if (const auto& found = std::get<std::vector<UnplacedPlace>>(unplaced); !found.empty()) {
    co_return unplaced_refusal(found, type_key, old_name);
  }
  co_return std::nullopt;
}

}  // namespace

rt::Task<std::optional<RenameError>> entity_rename_refusal(ServerHandle& handle, std::string context,
                                                           std::string old_name) {
  const std::string type_key = context.substr(0, context.find('.'));
  if (auto refused = refusal(*handle.state, type_key, old_name, old_name)) co_return std::move(*refused);
  auto placing = told_places(handle, type_key, old_name);
  auto placed = co_await std::move(placing);
  if (auto* error = std::get_if<RenameError>(&placed)) co_return std::move(*error);
  auto checking = unplaced_values_refusal(handle, type_key, std::move(old_name), std::get<anav::EntityPlaces>(placed));
  co_return co_await std::move(checking);
}

rt::Task<EditsResult> collect_entity_edits(ServerHandle& handle, std::string context, std::string old_name,
                                           std::string new_name) {
  ServerState& state = *handle.state;
  const std::string type_key = context.substr(0, context.find('.'));
  if (auto refused = refusal(state, type_key, old_name, new_name)) co_return std::move(*refused);
  auto placing = told_places(handle, type_key, old_name);
  auto placed = co_await std::move(placing);
  if (auto* error = std::get_if<RenameError>(&placed)) co_return std::move(*error);
  const auto& places = std::get<anav::EntityPlaces>(placed);
  if (places.definitions.empty() && places.uses.empty()) co_return std::vector<FileEdits>{};

  std::vector<std::string> files;
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) files.push_back(*place.file);
  }
  auto reading = navigation::read_text_snapshots(handle, std::move(files));
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<navigation::NavigationError>(&read)) co_return RenameError{error->code, error->message};
  const auto& snapshot = std::get<navigation::NavigationSnapshot>(read);
  const std::string encoding = navigation::negotiated_position_encoding(state);
  const auto lines = navigation::build_line_indexes(snapshot, encoding);
  // Each file's lines decoded one at a time: a long line holds many places.
  support::TextMap<anav::LineChars> decoded;
  const auto decoded_lines = [&](const std::string& uri) -> anav::LineChars* {
    const auto document = lines.find(uri);
    if (document == lines.end()) return nullptr;
    const auto source = snapshot.find(uri)->second.source();
    return &decoded.try_emplace(uri, anav::LineChars(document->second.lines, encoding, source)).first->second;
  };

  std::vector<FileEdits> out;
  support::TextMap<std::size_t> groups;
  std::set<std::tuple<std::string_view, std::uint32_t, std::uint32_t>> seen;
  std::size_t unlocated = 0;
  std::optional<std::tuple<std::string, std::uint32_t, std::uint32_t>> first_unlocated;
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) {
      const std::uint32_t line = navigation::helpers::lsp_line(place.name_range.start.line);
      const std::uint32_t column = place.name_range.start.column;
      if (!seen.emplace(*place.file, line, column).second) continue;
      anav::LineChars* text = decoded_lines(*place.file);
      if (text == nullptr || !shows_name(text->of(line), column, old_name)) {
        if (++unlocated == 1) first_unlocated.emplace(*place.file, line, column);
        continue;
      }
      const auto range = place_edit_range(*text, line, column, old_name, new_name);
      auto [slot, inserted] = groups.try_emplace(*place.file, out.size());
      if (inserted) out.push_back(FileEdits{*place.file, {}});
      out[slot->second].edits.push_back(arename::RenameEdit{range, new_name});
    }
  }
  if (unlocated > 0) {
    const auto& [uri, line, column] = *first_unlocated;
    // The place as the editor shows it: 0-based line and character in the negotiated units (a
    // file that could not be read keeps the parser column).
    std::uint32_t character = column;
    if (const auto document = lines.find(uri); document != lines.end() && document->second.has_line(line)) {
      character = document->second.to_position_units(line, column);
    }
    co_return RenameError{arename::kRequestFailed,
                          "Rename cancelled: " + std::to_string(unlocated) + " reference(s) to '" + old_name +
                              "' could not be located in text, the first in " + uri + " at line " +
                              std::to_string(line) + ", character " + std::to_string(character) +
                              "; rename is limited to indexed references."};
  }
  // Checked once every place is located, so that a place the rename cannot edit is named first.
  auto checking = unplaced_values_refusal(handle, type_key, old_name, places);
  if (auto refused = co_await std::move(checking)) co_return std::move(*refused);
  co_return out;
}

}  // namespace qelvok::lsp::rename
