// Type instance collection, archetype records, scripted localisation and scripted GUI names,
// and the stable name digests.
#include "index/collect.hpp"

#include "index/collect_keys.hpp"
#include "index/path_match.hpp"
#include "profiling/log.hpp"
#include "support/siphash.hpp"

namespace qelvok::index::collect {

namespace {

// Gathers what one parsed script file contributes by name. The type collection first finds
// instances per rules type, and collect_file_types then walks the same file again for archetype
// records, adding them to the collection the subtype hook has already been writing to. The
// localisation and GUI collectors test the path first and leave with an empty list when the folder
// does not fit. The digests at the end reduce names to one number and leave out positions. All
// working state is local to a call.
constexpr std::string_view kCollectTarget = "qelvok_index::collect";

// The size test keeps a lone quote character, which is both front and back, from being treated as
// a pair. One pair goes at most, so two quotes alone become the empty text.
std::string strip_quotes(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::string key_text(const parser::Entry& entry, const string_table::StringTable& table) {
  return string_table::resolve(table, entry.key.exact).value_or(std::string());
}

// A key id without text matches nothing, not even an empty word, because the fallback is false.
bool key_is(const parser::Entry& entry, const string_table::StringTable& table, std::string_view word) {
  return string_table::with_text(table, entry.key.exact, [&](std::string_view key) {
           return ascii_iequals(key, word);
         }).value_or(false);
}

// The path with "\" as "/" and ASCII letters lower-cased.
std::string folded_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) c = (c == '\\') ? '/' : ascii_lower(c);
  return out;
}

// Carries the hook's arguments through the untyped context pointer of InstanceCallback. It owns
// nothing and lives on the stack of collect_type_instances, so the callback must not be used after
// that call returns.
struct HookCall {
  SubtypeHook hook = nullptr;
  FileTypeCollection* collection = nullptr;
  const rules::RuleSet* rules = nullptr;
  const parser::ParsedFile* file = nullptr;
  const string_table::StringTable* table = nullptr;
};

// The context must point to a HookCall with every member set, as nothing is tested here.
// collect_type_instances keeps to this by installing the callback only when both hook and
// collection are given.
void call_hook(void* context, const InstanceSite& site) {
  auto& call = *static_cast<HookCall*>(context);
  call.hook(*call.rules, *call.file, site, *call.table, *call.collection);
}

}  // namespace

std::string per_file_instance_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The suffixes take one turn each in this order, so "a.gui.txt" ends as "a", but "a.txt.gui"
  // ends as "a.txt" because the turn of ".txt" is over. The comparison is exact: "a.TXT" stays
  // whole.
  for (std::string_view suffix : {std::string_view(".txt"), std::string_view(".gfx"), std::string_view(".gui")})
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

type_index::TypeCollection collect_type_instances(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                  std::string_view path, const string_table::StringTable& table,
                                                  SubtypeHook hook, FileTypeCollection* context) {
  profiling::Span span(profiling::Level::Info, kCollectTarget, "collect_type_instances");
  auto entered = span.enter();
  type_index::TypeCollection map;
  const path_match::NormalizedPath normalized = path_match::normalize(path);
  HookCall call{hook, context, &rules, &file, &table};
  for (const rules::TypeDefinition& type : rules.types) {
    if (!path_match::type_matches(type, normalized)) continue;
    VisitOutput out;
    if (type.type_per_file) {
      type_index::FoundInstance whole;
      whole.name = per_file_instance_name(path);
      whole.end_line = 1;
      whole.line = 1;
      out.found.push_back(std::move(whole));
    } else {
      if (hook != nullptr && context != nullptr && !type.subtypes.empty())
        out.callback = InstanceCallback{&call_hook, &call};
      for (const parser::ChildRef& child : file.children) visit_entry(type, type.skip_root_key, child, file, table, out);
    }
    // Tested before the map is indexed, since indexing would create an empty list. A type without
    // instances therefore has no key in the result.
    if (out.found.empty()) continue;
    auto& list = map[type.name];
    // Two type definitions may share a name. The first one's list is moved in whole and later ones
    // are appended in rules order.
    if (list.empty()) {
      list = std::move(out.found);
    } else {
      for (auto& found : out.found) list.push_back(std::move(found));
    }
  }
  return map;
}

FileTypeCollection collect_file_types(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                      std::string_view path, const string_table::StringTable& table,
                                      SubtypeHook hook) {
  FileTypeCollection collection;
  // The hook fills the other members of the collection while this call runs. The instances are
  // assigned only when it returns, so the hook cannot look up this file's instances there.
  collection.instances = collect_type_instances(rules, file, path, table, hook, &collection);
  const path_match::NormalizedPath normalized = path_match::normalize(path);
  for (const rules::TypeDefinition& type : rules.types) {
    // Requires exactly one skip level that accepts this key. A wildcard level or a negated list
    // that does not name it passes too, which is why the key of each top-level block is still
    // tested below.
    if (type.skip_root_key.size() != 1 || !skip_root_key_matches(type.skip_root_key.front(), "duplicate_archetypes"))
      continue;
    if (!path_match::type_matches(type, normalized)) continue;
    for (const parser::ChildRef& top : file.children) {
      if (top.kind != parser::ChildKind::Entry) continue;
      const parser::Entry& block_entry = file.entry(top);
      const auto* block = std::get_if<parser::Block>(&block_entry.value);
      if (block == nullptr || !key_is(block_entry, table, "duplicate_archetypes")) continue;
      for (const parser::ChildRef& inner : file.block(*block)) {
        if (inner.kind != parser::ChildKind::Entry) continue;
        const parser::Entry& entry = file.entry(inner);
        const auto* body = std::get_if<parser::Block>(&entry.value);
        if (body == nullptr) continue;
        auto archetype = child_value("archetype", file.block(*body), file, table);
        if (!archetype) continue;
        // For a type "equipment", the entry duplicate_archetypes = { tank_b = { archetype = tank_a
        // } } gives base_type "equipment", prefix "tank_b" and replacement "tank_a". If several
        // types match the file, each adds its own record for the same entry.
        type_index::PrefixInput record;
        record.base_type = type.name;
        record.prefix = strip_quotes(key_text(entry, table));
        record.replacement = std::move(*archetype);
        record.end = {entry.after.line, entry.after.column};
        record.start = {entry.start.line, entry.start.column};
        collection.archetypes.push_back(std::move(record));
      }
    }
  }
  return collection;
}

std::uint64_t names_digest(std::span<const std::string_view> names) {
  support::SipHasher13 hasher;
  // The two closing bytes mark where a name ends, so {"ab", "c"} and {"a", "bc"} hash differently.
  // The byte 0xFF does not occur in valid UTF-8 text, so such a name cannot imitate the mark.
  for (std::string_view name : names) {
    hasher.write(name);
    hasher.write_byte(0xFF);
    hasher.write_byte(0xFF);
  }
  return hasher.finish();
}

std::uint64_t names_digest(std::initializer_list<std::string_view> names) {
  return names_digest(std::span<const std::string_view>(names.begin(), names.size()));
}

std::uint64_t map_digest(const type_index::TypeCollection& instances) {
  std::uint64_t sum = 0;
  // Adding is independent of order and still counts repeats: the same instance twice adds its
  // digest twice, where an exclusive or would cancel it out. Line numbers take no part, so moving
  // an instance within the file leaves the sum unchanged.
  for (const auto& [type, list] : instances)
    for (const type_index::FoundInstance& found : list) sum += names_digest({"t", type, found.name});
  return sum;
}

std::vector<std::string> collect_scripted_loc(const parser::ParsedFile& file, std::string_view path,
                                              const string_table::StringTable& table) {
  std::vector<std::string> names;
  const std::string folded = folded_path(path);
  if (!path_match::contains_segment(folded, "scripted_localisation") &&
      !path_match::contains_segment(folded, "scripted_localization") &&
      !path_match::contains_segment(folded, "scripted_loc"))
    return names;
  // Only top-level blocks are examined, and their own key does not matter. For example,
  // defined_text = { name = GetX } yields "GetX", while a block without a usable name is passed
  // over.
  for (const parser::ChildRef& child : file.children) {
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(child);
    const auto* block = std::get_if<parser::Block>(&entry.value);
    if (block == nullptr) continue;
    if (auto name = child_value("name", file.block(*block), file, table)) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> collect_scripted_guis(const parser::ParsedFile& file, std::string_view path,
                                               const string_table::StringTable& table) {
  std::vector<std::string> names;
  if (!path_match::contains_segment(folded_path(path), "common/scripted_guis")) return names;
  // Calls visit with the entry and the block's children for each entry whose value is a block;
  // scalars, bare values and comments are skipped. The nested calls below each go one block level
  // deeper.
  auto blocks_of = [&](std::span<const parser::ChildRef> children, auto&& visit) {
    for (const parser::ChildRef& child : children) {
      if (child.kind != parser::ChildKind::Entry) continue;
      const parser::Entry& entry = file.entry(child);
      if (const auto* block = std::get_if<parser::Block>(&entry.value)) visit(entry, file.block(*block));
    }
  };
  // In scripted_gui = { my_gui = { effects = { ok_click = { } } } } the walk records "ok_click".
  // The name "my_gui" is not tested or kept.
  blocks_of(file.children, [&](const parser::Entry& top, std::span<const parser::ChildRef> guis) {
    if (!key_is(top, table, "scripted_gui")) return;
    blocks_of(guis, [&](const parser::Entry&, std::span<const parser::ChildRef> definition) {
      blocks_of(definition, [&](const parser::Entry& part, std::span<const parser::ChildRef> elements) {
        if (!key_is(part, table, "effects") && !key_is(part, table, "triggers")) return;
        blocks_of(elements, [&](const parser::Entry& element, std::span<const parser::ChildRef>) {
          auto key = string_table::resolve(table, element.key.exact);
          // A key written as two quotes is dropped here because stripping it would record an empty
          // name.
          if (!key || key->empty() || *key == "\"\"") return;
          names.push_back(strip_quotes(std::move(*key)));
        });
      });
    });
  });
  return names;
}

}  // namespace qelvok::index::collect
