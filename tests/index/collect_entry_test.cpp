// Instance recognition at one entry, key tests, value texts, writer lookups and export helpers.
#include <gtest/gtest.h>

#include "index/collect_keys.hpp"
#include "index/dynamic_values.hpp"
#include "index/instance_entry.hpp"
#include "index/vanilla_export.hpp"
#include "parser/parser.hpp"

namespace qelvok::index {
namespace {

namespace st = string_table;

// The table must stay declared ahead of the file: members are initialised in order of declaration,
// and parsing writes its strings into the table. Both are kept together because the file's texts
// are looked up there.
struct Parsed {
  st::StringTable table = st::new_table();
  parser::ParsedFile file;
  explicit Parsed(std::string_view text) : file(parser::parse_string(text, table)) {}
};

// Offers the top-level entries one by one and gathers the finds in a single output, in file order.
// Deeper levels are reached through the skip_root_key levels passed along, and the default
// callback is an empty one.
std::vector<type_index::FoundInstance> visit_all(const rules::TypeDefinition& type, const Parsed& p,
                                                 collect::InstanceCallback callback = {}) {
  collect::VisitOutput out;
  out.callback = callback;
  for (const parser::ChildRef& child : p.file.children)
    collect::visit_entry(type, type.skip_root_key, child, p.file, p.table, out);
  // The explicit move is needed, since a member of a local object is not moved on return by
  // itself.
  return std::move(out.found);
}

std::vector<std::string> names_of(const std::vector<type_index::FoundInstance>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.name);
  return out;
}

TEST(VisitEntry, KeysNameInstances) {
  rules::TypeDefinition type;
  type.name = "event";
  // Covers what counts as an instance: a block does, a scalar does not. Quotes around a key are
  // taken off, and a key that is just two quotes still gives an instance with an empty name. The
  // key with an unclosed quote gives none.
  Parsed p("my_event = { }\nscalar = yes\n\"a b\" = { }\n\"\" = { }\n\"odd = { }\n");
  auto found = visit_all(type, p);
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"my_event", "a b", ""}));
  ASSERT_FALSE(found.empty());
  // Lines count from 1 and columns from 0.
  EXPECT_EQ(found[0].line, 1u);
  EXPECT_EQ(found[0].column, 0u);
  EXPECT_GE(found[0].end_line, 1u);
}

TEST(VisitEntry, NameFieldAndLocalisation) {
  rules::TypeDefinition type;
  type.name = "thing";
  type.name_field = "name";
  // explicit_key names the field inside the instance that holds the localisation key. No block
  // below has a `missing` field, so this entry finds nothing.
  rules::TypeLocalisation first_primary;
  first_primary.primary = true;
  first_primary.explicit_key = "missing";
  rules::TypeLocalisation second_primary;
  second_primary.primary = true;
  second_primary.explicit_key = "title";
  rules::TypeLocalisation required;
  required.required = true;
  required.explicit_key = "title";
  // An entry marked both required and optional counts as optional: `desc = d` is present in the
  // first block, yet `d` is not among the required keys.
  rules::TypeLocalisation both;
  both.required = true;
  both.optional = true;
  both.explicit_key = "desc";
  type.localisation = {first_primary, second_primary, required, both};

  // The name field is matched ignoring case, and its first usable value counts: `d` passes over
  // the empty name and takes `z`. A block without the field, or with a block as its value, gives
  // no instance, so `c` and `e` are missing from the result.
  Parsed p(
      "a = { name = x title = t desc = d }\n"
      "b = { NAME = \"y\" }\n"
      "c = { other = 1 }\n"
      "d = { name = \"\" name = z }\n"
      "e = { name = { } }\n");
  auto found = visit_all(type, p);
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(found[0].primary_loc_key, std::nullopt);  // the second primary entry is never tried
  EXPECT_EQ(found[0].required_loc_keys, (std::vector<std::string>{"t"}));
}

TEST(VisitEntry, SkipRootKeyLevelsAndFilters) {
  rules::TypeDefinition type;
  type.name = "unit";
  // With one level to skip, candidates are the children of a top-level `units`. The `units` inside
  // `foo` sits one level too deep, so `u_no` is not found.
  type.skip_root_key = {rules::skip_root_key::Specific{"units"}};
  type.starts_with = "u_";
  Parsed p("units = { u_one = { } other = { } U_two = { } }\nfoo = { units = { u_no = { } } }\n");
  EXPECT_EQ(names_of(visit_all(type, p)), (std::vector<std::string>{"u_one", "U_two"}));

  int calls = 0;
  // The callback is a function with a context pointer. The lambda captures nothing and reaches the
  // counter through ctx, so `calls` has to outlive the visit.
  collect::InstanceCallback callback{[](void* ctx, const collect::InstanceSite& site) {
                                       ++*static_cast<int*>(ctx);
                                       // Key and name agree because this type sets no name field.
                                       EXPECT_EQ(site.key, site.name);
                                     },
                                     &calls};
  visit_all(type, p, callback);
  EXPECT_EQ(calls, 2);
}

TEST(CollectKeys, FiltersAndKeywords) {
  rules::TypeDefinition type;
  // The flag negates the list: keys other than `a` and `b` pass. `A` is refused as well, so the
  // comparison ignores case.
  type.type_key_filter = rules::TypeKeyFilter{{"a", "b"}, true};
  EXPECT_TRUE(collect::type_key_matches(type, "c"));
  EXPECT_FALSE(collect::type_key_matches(type, "A"));
  // An empty list that is not negated accepts no key at all, unlike a type without a filter, which
  // accepts even the empty key.
  type.type_key_filter = rules::TypeKeyFilter{{}, false};
  EXPECT_FALSE(collect::type_key_matches(type, "c"));
  rules::TypeDefinition prefixed;
  prefixed.starts_with = "foo_";
  EXPECT_TRUE(collect::type_key_matches(prefixed, "FOO_bar"));
  EXPECT_FALSE(collect::type_key_matches(prefixed, "foo"));
  EXPECT_TRUE(collect::type_key_matches(rules::TypeDefinition{}, ""));

  EXPECT_TRUE(collect::skip_root_key_matches(rules::skip_root_key::Any{}, "x"));
  EXPECT_TRUE(collect::skip_root_key_matches(rules::skip_root_key::Multiple{{"a"}, true}, "b"));
  EXPECT_FALSE(collect::skip_root_key_matches(rules::skip_root_key::Multiple{{"a"}, true}, "A"));

  // These tests compare the whole key and ignore case, so a plural such as `names` is no match.
  for (const char* k : {"VAR", "Name", "FLAG", "token", "variable"}) EXPECT_TRUE(collect::is_variable_name_key(k)) << k;
  for (const char* k : {"names", "vars"}) EXPECT_FALSE(collect::is_variable_name_key(k)) << k;
  EXPECT_TRUE(collect::is_variable_kind_key("Array"));
  EXPECT_FALSE(collect::is_variable_kind_key("flag"));
  EXPECT_TRUE(collect::is_scripted_gui_key("Scripted_GUI"));
  EXPECT_FALSE(collect::is_scripted_gui_key("scripted_guis"));
  // The entries must already be in lower case, because the key asked for is what gets folded.
  TextSet set{"abc", ""};
  EXPECT_TRUE(collect::contains_lowercased(set, "ABC"));
  EXPECT_TRUE(collect::contains_lowercased(set, ""));
}

TEST(DynamicValues, ValueTexts) {
  // A block gives an empty text, a whole float loses its fraction (3.0 becomes `3`), and a quoted
  // value keeps its quotes, unlike the keys that name instances.
  Parsed p("a = { } b = 3.0 c = -7 d = yes e = 0.5 g = -0.25 h = word i = \"quoted\"");
  std::vector<std::string> texts;
  for (const auto& child : p.file.children)
    texts.push_back(type_index::value_to_string(p.file.entry(child).value, p.table));
  EXPECT_EQ(texts, (std::vector<std::string>{"", "3", "-7", "yes", "0.5", "-0.25", "word", "\"quoted\""}));
  // Large floats are written out without an exponent.
  EXPECT_EQ(type_index::value_to_string(parser::Value{parser::Float{1e21}}, p.table),
            "1000000000000000000000");
}

TEST(DynamicValues, WriterLookups) {
  rules::RuleSet rules;
  EXPECT_EQ(dynamic_values::leaf_writer_value_set(rules, "x"), nullptr);
  // Writer keys are stored in lower case, and the lookups fold the key they are given. Null means
  // that the key is no writer.
  rules.value_set_writers["set_global_flag"] = "global_flag";
  // A block writer lists its fields, each with the value set it fills: here the value of `name`
  // goes to the set `variable`.
  rules.value_set_write_params["set_variable"] = {{"name", "variable"}};
  const std::string* flag = dynamic_values::leaf_writer_value_set(rules, "Set_Global_Flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(*flag, "global_flag");
  EXPECT_EQ(dynamic_values::leaf_writer_value_set(rules, "set_global_flags"), nullptr);
  const auto* fields = dynamic_values::block_writer_fields(rules, "SET_VARIABLE");
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->at(0).value_set, "variable");
  EXPECT_EQ(dynamic_values::block_writer_fields(rules, "set_variables"), nullptr);
}

TEST(DynamicValues, TextViewsOfSharedAndOverlayTexts) {
  st::StringTable table = st::new_table();
  const st::StringId shared = st::intern(table, "Shared_Key").exact;
  st::StringTable overlay = st::with_overlay(table);
  const st::StringId own = st::intern(overlay, "Only_In_The_Overlay").exact;
  ASSERT_TRUE(st::is_overlay_id(own));
  // A buffer owned by the caller. For an overlay text the returned view points into it, so the
  // view holds only until the buffer is next changed.
  std::string spare;
  EXPECT_EQ(index::text_view(overlay, shared, spare), std::optional<std::string_view>("Shared_Key"));
  EXPECT_TRUE(spare.empty()) << "a shared text is viewed where the table holds it";
  const auto copied = index::text_view(overlay, own, spare);
  EXPECT_EQ(copied, std::optional<std::string_view>("Only_In_The_Overlay"));
  EXPECT_EQ(copied->data(), spare.data()) << "an overlay text is copied";
  // With the overlay bit cleared the id asks for a shared text that the table does not hold, so
  // there is no view at all.
  EXPECT_EQ(index::text_view(table, st::StringId{0x3FFFFFF} & ~st::kOverlayBit, spare), std::nullopt);
}

TEST(DynamicValues, InternedEqualityIgnoringCase) {
  st::StringTable table = st::new_table();
  const st::StringId id = st::intern(table, "Country_Event").exact;
  // The answer has three values: 1 for equal, 0 for different and 2 for an id whose text this
  // table cannot supply. It must not be used as a bool, as 2 would pass for true.
  EXPECT_EQ(dynamic_values::interned_eq_ignore_case(table, id, "country_event"), 1);
  EXPECT_EQ(dynamic_values::interned_eq_ignore_case(table, id, "country_events"), 0);
  st::StringId overlay_id = 0;
  {
    // The overlay lives in this inner block alone, while the id is kept beyond it for the last
    // check.
    st::StringTable with = st::with_overlay(table);
    overlay_id = st::intern_with_overlay(with, "only_in_overlay_text").exact;
    ASSERT_TRUE(st::is_overlay_id(overlay_id));
    EXPECT_EQ(dynamic_values::interned_eq_ignore_case(with, overlay_id, "ONLY_in_overlay_text"), 1);
  }
  EXPECT_EQ(dynamic_values::interned_eq_ignore_case(table, overlay_id, "only_in_overlay_text"), 2);
}

TEST(VanillaExport, SanitizeAndFlatten) {
  // Neighbouring replacements are not merged: the blank and the bracket give two underscores. Dots
  // and hyphens stay.
  EXPECT_EQ(vanilla_cache::sanitize_name_part("My Game (2.1)/x"), "My_Game__2.1__x");
  // The two bytes are one UTF-8 character and give one underscore, so replacement goes by
  // character and not by byte.
  EXPECT_EQ(vanilla_cache::sanitize_name_part("caf\xC3\xA9-1"), "caf_-1");
  std::vector<type_index::TypeInstance> list;
  list.push_back({SharedText("a.txt"), "foo", {"k1"}, std::nullopt, 2, 1, 1, 0});
  list.push_back({SharedText("a.txt"), "bar", {}, std::string("bar_title"), 4, 1, 3, 2});
  auto records = vanilla_cache::flatten_instances("event", list);
  ASSERT_EQ(records.size(), 2u);
  // The record orders its numbers as line, end line, column and end column, whereas the instance
  // above has the end position first. Its 2, 1, 1, 0 therefore turns into 1, 2, 0, 1.
  EXPECT_EQ(records[0], (vanilla_cache::InstanceExportRecord{"event", "foo", "a.txt", std::nullopt, 1, 2, 0, 1}));
  EXPECT_EQ(records[1].primary_loc_key, "bar_title");
  EXPECT_EQ(records[1].column, 2u);
}

}  // namespace
}  // namespace qelvok::index
