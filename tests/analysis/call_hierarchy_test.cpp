// The call hierarchy computed from a type index and recorded sites: which definition encloses a
// use, who calls a definition, what a definition's span calls, how calls are grouped, and which
// definition an item names again.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/call_hierarchy/call_hierarchy.hpp"

namespace qelvok::analysis::call_hierarchy {
namespace {

namespace ti = index::type_index;

// An instance from (line, column) to (end line, end column), 1-based lines.
ti::FoundInstance def(std::string name, std::uint32_t line, std::uint16_t column, std::uint32_t end_line,
                      std::uint16_t end_column) {
  // The initialiser puts the end position before the start, the reverse of the parameters. Both
  // are number pairs, so swapping them would still compile.
  return ti::FoundInstance{std::move(name), {}, std::nullopt, end_line, end_column, line, column};
}

// The whole use starts at column and the name at name_column, kept apart so that a test can tell
// which of the two a call record reports.
navigation::UseSite use(const std::string& file, std::uint32_t line, std::uint16_t column, std::uint16_t name_column) {
  return navigation::UseSite{std::make_shared<const std::string>(file),
                             info::Range{{line, column}, {line, static_cast<std::uint16_t>(column + 20)}},
                             info::Range{{line, name_column}, {line, name_column}}};
}

// The name starts four columns after the reference. The file is fixed and differs from that of the
// items under test, so outgoing calls are expected without the two files being compared.
ReferenceRecord reference(std::string type, std::string name, std::uint32_t line, std::uint16_t column) {
  const parser::Position start{line, column};
  const parser::Position name_start{line, static_cast<std::uint16_t>(column + 4)};
  return ReferenceRecord{std::move(type), std::move(name), std::make_shared<const std::string>("file:///m/a.txt"),
                         {start, start}, {name_start, name_start}, false};
}

// A small mod: two scripted triggers (one defined twice, in the mod and in the base game), a
// scripted effect, events nesting an option, and a decision.
ti::TypeIndex sample_index() {
  ti::TypeIndex index;
  ti::TypeCollection triggers;
  triggers["scripted_trigger"] = {def("my_check", 5, 0, 9, 1), def("other_check", 11, 0, 14, 1)};
  triggers["scripted_effect"] = {def("do_thing", 16, 0, 20, 1)};
  index.merge("file:///m/common/a.txt", std::move(triggers));
  ti::TypeCollection vanilla;
  // Same name as do_thing in the mod but in capitals and in another file, so a lookup that ignores
  // ASCII case finds two definitions.
  vanilla["scripted_effect"] = {def("DO_THING", 2, 0, 4, 1)};
  index.merge("file:///game/common/v.txt", std::move(vanilla));
  ti::TypeCollection events;
  events["event"] = {def("ev.1", 1, 0, 30, 1)};
  events["option"] = {def("opt_a", 10, 4, 15, 5)};
  // Has exactly the span of the option above, which leaves only the type name to decide between
  // them.
  events["event_option"] = {def("opt_a", 10, 4, 15, 5)};
  index.merge("file:///m/events/e.txt", std::move(events));
  ti::TypeCollection decisions;
  decisions["decision"] = {def("my_decision", 3, 0, 8, 1)};
  index.merge("file:///m/decisions/d.txt", std::move(decisions));
  ti::TypeCollection whole;
  // Start and end are equal, so the span contains no position; this stands for an instance that
  // covers its whole file.
  whole["on_action_file"] = {def("whole", 1, 0, 1, 0)};
  index.merge("file:///m/whole.txt", std::move(whole));
  return index;
}

std::string describe(const std::optional<ti::FileInstance>& found) {
  if (!found) return "none";
  return std::string(found->type_key) + ":" + found->instance->name;
}

TEST(CallHierarchyEnclosing, InnermostThenGreatestTypeNameThenWholeFileFallback) {
  const ti::TypeIndex index = sample_index();
  const auto events = index.instances_in_file("file:///m/events/e.txt");
  struct Case {
    std::uint32_t line;
    std::uint16_t column;
    std::string expected;
  };
  // At 12:8 three instances contain the position. The event starts earlier and drops out, then
  // "option" beats "event_option" because it is the greater name. Ends are exclusive, so 15:5
  // falls back to the event and 30:1 to nothing.
  const std::vector<Case> cases = {
      {2, 4, "event:ev.1"},            // only the event contains it
      {12, 8, "option:opt_a"},         // nested: the latest start; same start: the greater type name
      {10, 4, "option:opt_a"},         // the start is included
      {15, 5, "event:ev.1"},           // the option's end is not
      {30, 1, "none"},                 // nor the event's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(enclosing_instance(events, c.line, c.column)), c.expected) << c.line << ":" << c.column;
  }
  const auto whole = index.instances_in_file("file:///m/whole.txt");
  EXPECT_EQ(describe(enclosing_instance(whole, 7, 3)), "on_action_file:whole");
  EXPECT_EQ(describe(enclosing_instance({}, 1, 0)), "none");
}

TEST(CallHierarchyIncoming, GroupedByCallerFileAndStartWithRangesInPositionOrder) {
  const ti::TypeIndex index = sample_index();
  // Three uses inside the event (one in its option), one in the decision, one outside everything.
  const std::vector<navigation::UseSite> uses = {
      use("file:///m/events/e.txt", 20, 4, 18), use("file:///m/events/e.txt", 3, 4, 10),
      use("file:///m/decisions/d.txt", 4, 8, 8), use("file:///m/decisions/d.txt", 40, 0, 0),
      use("file:///m/events/e.txt", 12, 8, 12),  use("file:///m/events/e.txt", 25, 4, 6)};
  auto records = incoming_call_records(index, uses);
  // Six uses give five records: the one at 40:0 comes after the decision ends at 8:1, has no
  // caller and is dropped.
  ASSERT_EQ(records.size(), 5u);
  std::vector<RangedCall> calls;
  for (auto& record : records) {
    const std::uint32_t line = record.site.line - 1;
    calls.push_back(RangedCall{std::move(record.entity), {line, record.site.column, line, record.site.column + 8u}});
  }
  const auto groups = group_calls(std::move(calls));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].entity.file, "file:///m/decisions/d.txt");
  EXPECT_EQ(groups[0].entity.type_name, "decision");
  EXPECT_EQ(groups[1].entity.name, "ev.1");
  ASSERT_EQ(groups[1].ranges.size(), 3u);
  EXPECT_EQ(groups[1].ranges[0], (CallSiteRange{2, 10, 2, 18}));
  EXPECT_EQ(groups[1].ranges[1], (CallSiteRange{19, 18, 19, 26}));
  EXPECT_EQ(groups[1].ranges[2], (CallSiteRange{24, 6, 24, 14}));
  EXPECT_EQ(groups[2].entity.type_name, "option");
  EXPECT_EQ(groups[2].entity.start_line, 10u);
  EXPECT_TRUE(group_calls({}).empty());
}

TEST(CallHierarchyGrouping, KeepsDuplicatesAndSortsFilesByteWiseWithPrefixFirst) {
  // One instance serves all four items, so name and start are equal and only file and type can
  // separate or order the groups.
  const ti::TypeInstance at{{}, "x", {}, std::nullopt, 2, 0, 1, 0};
  std::vector<RangedCall> calls = {
      {entity_item("file:///ab", "event", at), {1, 0, 1, 1}},
      {entity_item("file:///a", "event", at), {3, 0, 3, 1}},
      {entity_item("file:///a", "event", at), {3, 0, 3, 1}},
      {entity_item("file:///a", "decision", at), {0, 0, 0, 1}},
  };
  const auto groups = group_calls(std::move(calls));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].entity.type_name, "decision");
  EXPECT_EQ(groups[1].entity.file, "file:///a");
  EXPECT_EQ(groups[1].ranges.size(), 2u);
  EXPECT_EQ(groups[2].entity.file, "file:///ab");
}

TEST(CallHierarchyOutgoing, CallableReferencesInsideTheSpanToEveryDefinition) {
  const ti::TypeIndex index = sample_index();
  // The item: the scripted trigger my_check, lines 5:0 to 9:1.
  const auto item = callable_definitions_named(index, "scripted_trigger", "my_check").at(0);
  const std::vector<ReferenceRecord> references = {
      reference("scripted_effect", "Do_Thing", 6, 4),    // both definitions, whatever the case
      reference("scripted_trigger", "other_check", 5, 0),  // at the start: included
      reference("scripted_trigger", "other_check", 9, 1),  // at the end: not included
      reference("event", "ev.1", 7, 4),                  // another type
      reference("scripted_trigger", "missing", 8, 4),    // no definition
      reference("scripted_trigger", "other_check", 4, 9),  // before the span
  };
  const auto records = outgoing_call_records(index, item, references);
  // The first reference yields two records, one per definition, and the second yields one; the
  // other four yield none. Records follow the order of the references, and the mod's definition
  // precedes the base game's, as they were merged, not in the byte order of their files.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].entity.name, "do_thing");
  EXPECT_EQ(records[0].entity.file, "file:///m/common/a.txt");
  EXPECT_EQ(records[1].entity.name, "DO_THING");
  EXPECT_EQ(records[1].entity.file, "file:///game/common/v.txt");
  // The site is where the name starts, not the reference: column 4 plus the 4 that the helper
  // adds.
  EXPECT_EQ(records[0].site, (parser::Position{6, 8}));
  EXPECT_EQ(records[1].site, records[0].site);
  EXPECT_EQ(records[2].entity.name, "other_check");

  // An event from an incoming answer lists its calls too.
  const auto event = resolve_item_entity(index, {"file:///m/events/e.txt", "event", 1, 0}, "ev.1");
  ASSERT_TRUE(event.has_value());
  // The type of the item itself need not be callable, only that of the referenced name. Position
  // 12:4 also lies inside the nested option, yet it counts for the event, since outgoing calls go
  // by the item's span and not by the innermost definition.
  EXPECT_EQ(outgoing_call_records(index, *event, {reference("scripted_trigger", "MY_CHECK", 12, 4)}).size(), 1u);
}

TEST(CallHierarchyPrepare, UsePathMatchesAsciiCaseOnlyAndCallableTypesOnly) {
  ti::TypeIndex index = sample_index();
  EXPECT_EQ(callable_definitions_named(index, "scripted_trigger", "My_Check").size(), 1u);
  EXPECT_EQ(callable_definitions_named(index, "scripted_effect", "do_thing").size(), 2u);
  EXPECT_TRUE(callable_definitions_named(index, "scripted_effect", "nothing").empty());
  // The event exists in the index, but its type is not a callable one, so the result is empty
  // rather than one definition.
  EXPECT_TRUE(callable_definitions_named(index, "event", "ev.1").empty());
  ti::TypeCollection accented;
  accented["scripted_trigger"] = {def("\xC3\xA9tat", 1, 0, 2, 1)};  // "état"
  index.merge("file:///m/common/u.txt", std::move(accented));
  // In UTF-8 the two accented letters differ in their second byte, A9 against 89, and ASCII
  // folding leaves both alone. The next check keeps the accented bytes equal and varies only the
  // ASCII letters, so it matches.
  EXPECT_TRUE(callable_definitions_named(index, "scripted_trigger", "\xC3\x89tat").empty());  // "État"
  EXPECT_EQ(callable_definitions_named(index, "scripted_trigger", "\xC3\xA9TAT").size(), 1u);
}

TEST(CallHierarchyPrepare, DefinitionPathCoversTheNameAndJustAfterIt) {
  const ti::TypeIndex index = sample_index();
  // my_check starts at line 5, column 0 (LSP line 4).
  for (std::uint32_t column = 0; column <= 8; ++column) {
    const auto found = definitions_at_cursor(index, "file:///m/common/a.txt", 4, column);
    // The name has 8 characters, so columns 0 to 7 lie on it and column 8 is just behind it;
    // column 9, checked after the loop, is the first that misses.
    ASSERT_EQ(found.size(), 1u) << column;
    EXPECT_EQ(found[0].name, "my_check");
  }
  EXPECT_TRUE(definitions_at_cursor(index, "file:///m/common/a.txt", 4, 9).empty());
  EXPECT_TRUE(definitions_at_cursor(index, "file:///m/common/a.txt", 5, 0).empty());
  EXPECT_TRUE(definitions_at_cursor(index, "file:///m/events/e.txt", 0, 0).empty());  // an event
  EXPECT_TRUE(definitions_at_cursor(index, "file:///nowhere.txt", 4, 0).empty());
}

TEST(CallHierarchyItems, DataRoundTripAndStaleItems) {
  const ti::TypeIndex index = sample_index();
  const auto entity = callable_definitions_named(index, "scripted_trigger", "my_check").at(0);
  // The data carries file, type and start but no name, which is why resolving an item takes the
  // name as a separate argument.
  const CallHierarchyItemData data = item_data(entity);
  EXPECT_EQ(data, (CallHierarchyItemData{"file:///m/common/a.txt", "scripted_trigger", 5, 0}));
  EXPECT_EQ(resolve_item_entity(index, data, "my_check"), entity);
  // Stricter than the lookup by name, which ignores ASCII case. An item whose name, start or type
  // no longer agrees with the index resolves to nothing instead of to a nearby definition.
  EXPECT_EQ(resolve_item_entity(index, data, "My_Check"), std::nullopt);  // names match exactly
  EXPECT_EQ(resolve_item_entity(index, {data.uri, data.type_name, 6, 0}, "my_check"), std::nullopt);  // moved
  EXPECT_EQ(resolve_item_entity(index, {data.uri, "scripted_effect", 5, 0}, "my_check"), std::nullopt);
}

}  // namespace
}  // namespace qelvok::analysis::call_hierarchy
