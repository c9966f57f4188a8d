#pragma once
// The call hierarchy over the script language's definitions: scripted triggers and scripted
// effects start a hierarchy; any definition (an event, a decision, ...) can call them. Computed
// from the type index and recorded use and reference sites; plain values, no locks.
//
// Positions of entities and sites are those of the indexes: 1-based lines, columns in characters.
// Call-site ranges (after the caller turned the sites into ranges of its texts) are 0-based
// lines and position units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/edit_range.hpp"
#include "analysis/navigation/use_sites.hpp"
#include "analysis/reference_record.hpp"
#include "index/type_index.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::call_hierarchy {

inline constexpr std::string_view kScriptedTrigger = "scripted_trigger";
inline constexpr std::string_view kScriptedEffect = "scripted_effect";

// The two types that start a hierarchy, compared byte for byte.
constexpr bool is_callable_type(std::string_view type_name) noexcept {
  return type_name == kScriptedTrigger || type_name == kScriptedEffect;
}

// One definition behind an item, owning copies of its texts.
struct CallHierarchyEntity {
  std::string file;  // the URI text the type index files the definition under
  std::string type_name;
  std::string name;  // as written at the definition
  std::uint32_t start_line = 0;
  std::uint16_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  friend bool operator==(const CallHierarchyEntity&, const CallHierarchyEntity&) = default;
};

CallHierarchyEntity entity_item(std::string_view file, std::string_view type_name,
                                const index::type_index::TypeInstance& instance);

// What an item's `data` names: the entity's file text, type and start.
struct CallHierarchyItemData {
  std::string uri;
  std::string type_name;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const CallHierarchyItemData&, const CallHierarchyItemData&) = default;
};

CallHierarchyItemData item_data(const CallHierarchyEntity& entity);

// The definition an item sent back by the editor stands for: same file, type, exact name and
// start; none when the index no longer holds it.
std::optional<CallHierarchyEntity> resolve_item_entity(const index::type_index::TypeIndex& index,
                                                       const CallHierarchyItemData& data, std::string_view name);

// Every definition of a callable type whose name equals `name` ignoring ASCII case, in the
// index's order (the cursor on a use).
std::vector<CallHierarchyEntity> callable_definitions_named(const index::type_index::TypeIndex& index,
                                                            std::string_view type_name, std::string_view name);

// The callable definitions of the document whose name the cursor stands on: start line equal to
// `line` + 1 and `column` (characters) from the name's first character to just after its last.
std::vector<CallHierarchyEntity> definitions_at_cursor(const index::type_index::TypeIndex& index,
                                                       std::string_view uri, std::uint32_t line,
                                                       std::uint32_t column);

// The definition of one file that encloses (line, column): the latest-starting one containing it
// (ties: the greater type name, then the later in list order); with none containing it, the
// first definition that starts and ends at line 1, column 0; else none.
std::optional<index::type_index::FileInstance> enclosing_instance(
    const std::vector<index::type_index::FileInstance>& definitions, std::uint32_t line, std::uint16_t column);

// One call site: the entity at the other end, and the start of the site's name.
struct CallRecord {
  CallHierarchyEntity entity;
  parser::Position site;
};

// Every use attributed to the definition enclosing the start of its statement; uses outside every
// definition are dropped. Each file's definitions are listed once.
std::vector<CallRecord> incoming_call_records(const index::type_index::TypeIndex& index,
                                              const std::vector<navigation::UseSite>& uses);

// Every reference to a scripted trigger or effect starting inside the entity's span
// ([start, end)), one record per definition of the referenced name (ASCII case ignored).
std::vector<CallRecord> outgoing_call_records(const index::type_index::TypeIndex& index,
                                              const CallHierarchyEntity& entity,
                                              const std::vector<ReferenceRecord>& references);

// A call site turned into a range of the caller's text (0-based lines, position units).
using CallSiteRange = analysis::EditRange;

struct RangedCall {
  CallHierarchyEntity entity;
  CallSiteRange range;
};

// One answer entry: the entity of the group's first record and the ranges of all its records.
struct CallGroup {
  CallHierarchyEntity entity;
  std::vector<CallSiteRange> ranges;
};

// Sorted (stably) by the entity's file, type, start line and column, then the range's start;
// cut into runs of equal file, type and start. Nothing is removed.
std::vector<CallGroup> group_calls(std::vector<RangedCall> calls);

}  // namespace qelvok::analysis::call_hierarchy
