/*
 * Answers the steps of a call hierarchy request from the type index. An entity is found under the
 * cursor, by the name of a use, or from an item sent back by the editor; its incoming or outgoing
 * sites are then paired with the definition at their other end. The caller turns those sites into
 * ranges of its texts, and only then are the calls sorted and grouped. The functions share no
 * state, and each entity owns its texts, so it stays usable after the index changes.
 */
#include "analysis/call_hierarchy/call_hierarchy.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "support/line_text.hpp"
#include "support/text.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::call_hierarchy {

namespace ti = index::type_index;

namespace {

// (line, column) pairs compared line first.
constexpr bool position_before(std::uint32_t line_a, std::uint32_t column_a, std::uint32_t line_b,
                               std::uint32_t column_b) noexcept {
  // The line decides and the column only breaks a tie: (3, 9) comes before (4, 0).
  return line_a < line_b || (line_a == line_b && column_a < column_b);
}

// Whether (line, column) lies in [start, end) of the instance.
constexpr bool instance_contains(const ti::TypeInstance& instance, std::uint32_t line, std::uint32_t column) noexcept {
  // The end is exclusive, so an instance whose start and end coincide contains no position at all;
  // enclosing_instance handles whole-file definitions separately for that reason.
  return !position_before(line, column, instance.line, instance.column) &&
         position_before(line, column, instance.end_line, instance.end_column);
}

}  // namespace

CallHierarchyEntity entity_item(std::string_view file, std::string_view type_name, const ti::TypeInstance& instance) {
  // The values are matched to the members by position: file, type_name and name are all strings,
  // so swapping two of them would still compile.
  return CallHierarchyEntity{std::string(file),  std::string(type_name), instance.name,      instance.line,
                             instance.column,    instance.end_line,      instance.end_column};
}

CallHierarchyItemData item_data(const CallHierarchyEntity& entity) {
  // The name and the end are left out: resolve_item_entity takes the name as its own argument and
  // reads the end afresh from the index.
  return CallHierarchyItemData{entity.file, entity.type_name, entity.start_line, entity.start_column};
}

std::optional<CallHierarchyEntity> resolve_item_entity(const ti::TypeIndex& index, const CallHierarchyItemData& data,
                                                       std::string_view name) {
  const ti::TypeInstance* instance = index.find_instance_at(data.uri, data.type_name, name, data.line, data.column);
  if (instance == nullptr) return std::nullopt;
  return entity_item(data.uri, data.type_name, *instance);
}

std::vector<CallHierarchyEntity> callable_definitions_named(const ti::TypeIndex& index, std::string_view type_name,
                                                            std::string_view name) {
  std::vector<CallHierarchyEntity> out;
  if (!is_callable_type(type_name)) return out;
  const auto found = index.instances.find(type_name);
  if (found == index.instances.end()) return out;
  for (const auto& instance : found->second) {
    // The list of a type spans files, so the file comes from each instance. Definitions sharing
    // the name are all returned.
    if (support::ascii_iequals(instance.name, name)) out.push_back(entity_item(instance.file.view(), type_name, instance));
  }
  return out;
}

std::vector<CallHierarchyEntity> definitions_at_cursor(const ti::TypeIndex& index, std::string_view uri,
                                                       std::uint32_t line, std::uint32_t column) {
  // The cursor line is 0-based and the index is 1-based. Without the test the largest value would
  // wrap round to 0.
  const std::uint32_t start_line =
      line == std::numeric_limits<std::uint32_t>::max() ? line : line + 1;  // saturating
  std::vector<CallHierarchyEntity> out;
  for (const auto& [type_key, instance] : index.instances_in_file(uri)) {
    if (!is_callable_type(type_key) || instance->line != start_line) continue;
    // The sum is made in 64 bits so that a long name cannot overflow it. Columns count characters,
    // hence char_count and not the byte size: a three-character name at column 4 accepts cursor
    // columns 4 to 7.
    const std::uint64_t first = instance->column;
    const std::uint64_t last = first + support::paths::char_count(instance->name);
    if (column < first || column > last) continue;
    out.push_back(entity_item(uri, type_key, *instance));
  }
  return out;
}

std::optional<ti::FileInstance> enclosing_instance(const std::vector<ti::FileInstance>& definitions,
                                                   std::uint32_t line, std::uint16_t column) {
  auto it = std::find_if(definitions.begin(), definitions.end(), [&](const ti::FileInstance& definition) {
    return instance_contains(*definition.instance, line, column);
  });
  if (it == definitions.end()) {
    // A definition that spans nothing at the file's very start (a whole-file definition) takes
    // the uses that no definition contains.
    for (const auto& definition : definitions) {
      // The half-open test can never match such an empty span, so it is looked for by its exact
      // coordinates, and only after every definition has failed to contain the position.
      const auto& instance = *definition.instance;
      if (instance.line == 1 && instance.column == 0 && instance.end_line == 1 && instance.end_column == 0) {
        return definition;
      }
    }
    return std::nullopt;
  }
  ti::FileInstance kept = *it;
  const auto key = [](const ti::FileInstance& d) {
    return std::tuple<std::uint32_t, std::uint16_t, std::string_view>(d.instance->line, d.instance->column,
                                                                      d.type_key);
  };
  for (++it; it != definitions.end(); ++it) {
    if (instance_contains(*it->instance, line, column) && key(*it) >= key(kept)) kept = *it;
  }
  return kept;
}

std::vector<CallRecord> incoming_call_records(const ti::TypeIndex& index,
                                              const std::vector<navigation::UseSite>& uses) {
  // Caches the definitions of each file for this call, since many uses can share a file and
  // listing them again for each use would repeat the work.
  support::TextMap<std::vector<ti::FileInstance>> definitions_by_file;
  std::vector<CallRecord> out;
  out.reserve(uses.size());
  for (const auto& use : uses) {
    if (!use.file) continue;
    const std::string& file = *use.file;
    auto listed = definitions_by_file.find(file);
    if (listed == definitions_by_file.end()) {
      listed = definitions_by_file.emplace(file, index.instances_in_file(file)).first;
    }
    // The caller is looked up by the start of the use's whole range, while the recorded site is
    // the start of its name. Two uses in one caller give two records; group_calls brings them
    // together later.
    const auto caller = enclosing_instance(listed->second, use.range.start.line, use.range.start.column);
    if (!caller) continue;
    out.push_back(CallRecord{entity_item(file, caller->type_key, *caller->instance), use.name_range.start});
  }
  return out;
}

std::vector<CallRecord> outgoing_call_records(const ti::TypeIndex& index, const CallHierarchyEntity& entity,
                                              const std::vector<ReferenceRecord>& references) {
  std::vector<CallRecord> out;
  for (const auto& reference : references) {
    if (!is_callable_type(reference.type)) continue;
    const auto start = reference.full_range.start;
    // Only line and column are compared, not the file, so `references` must come from the entity's
    // own file. A reference starting exactly at the entity's end is outside it.
    if (position_before(start.line, start.column, entity.start_line, entity.start_column) ||
        !position_before(start.line, start.column, entity.end_line, entity.end_column)) {
      continue;
    }
    const auto found = index.instances.find(reference.type);
    if (found == index.instances.end()) continue;
    // A name defined twice gives two records with the same site, one for each possible target.
    for (const auto& instance : found->second) {
      if (!support::ascii_iequals(instance.name, reference.name)) continue;
      out.push_back(CallRecord{entity_item(instance.file.view(), reference.type, instance), reference.name_range.start});
    }
  }
  return out;
}

std::vector<CallGroup> group_calls(std::vector<RangedCall> calls) {
  const auto group_key = [](const RangedCall& call) {
    return std::tie(call.entity.file, call.entity.type_name, call.entity.start_line, call.entity.start_column);
  };
  // Sorting puts calls with equal keys next to each other, which the run-cutting loop below relies
  // on.
  std::stable_sort(calls.begin(), calls.end(), [&](const RangedCall& a, const RangedCall& b) {
    if (group_key(a) != group_key(b)) return group_key(a) < group_key(b);
    return std::tie(a.range.start_line, a.range.start_character) <
           std::tie(b.range.start_line, b.range.start_character);
  });
  std::vector<CallGroup> out;
  for (std::size_t i = 0; i < calls.size();) {
    // The entity is moved out of calls[i] here, so the loop below must compare with group.entity
    // and not with calls[i]. Sorted calls to A, A and B give one group with two ranges and one
    // with a single range.
    CallGroup group{std::move(calls[i].entity), {calls[i].range}};
    std::size_t j = i + 1;
    for (; j < calls.size() && std::tie(calls[j].entity.file, calls[j].entity.type_name, calls[j].entity.start_line,
                                        calls[j].entity.start_column) ==
                                   std::tie(group.entity.file, group.entity.type_name, group.entity.start_line,
                                            group.entity.start_column);
         ++j) {
      group.ranges.push_back(calls[j].range);
    }
    out.push_back(std::move(group));
    i = j;
  }
  return out;
}

}  // namespace qelvok::analysis::call_hierarchy
