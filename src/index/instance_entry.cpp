// Instance recognition at one entry.
#include "index/instance_entry.hpp"

#include "index/collect_keys.hpp"

namespace qelvok::index::collect {

// Each nesting step uses up the front of `levels`, and only an entry reached with no levels left
// can become an instance. With two levels, a in a = { b = { c = { } } } is tested against the
// first, b against the second, and c against the type itself. Entries whose value is not a block
// are dropped at any depth.
void visit_entry(const rules::TypeDefinition& type, std::span<const rules::SkipRootKey> levels,
                 parser::ChildRef child, const parser::ParsedFile& file,
                 const string_table::StringTable& table, VisitOutput& out) {
  if (child.kind != parser::ChildKind::Entry) return;
  const parser::Entry& entry = file.entry(child);
  const auto* block = std::get_if<parser::Block>(&entry.value);
  if (block == nullptr) return;
  const std::string key = string_table::resolve(table, entry.key.exact).value_or(std::string());
  const std::span<const parser::ChildRef> children = file.block(*block);

  if (!levels.empty()) {
    if (!skip_root_key_matches(levels.front(), key)) return;
    for (const parser::ChildRef& inner : children)
      visit_entry(type, levels.subspan(1), inner, file, table, out);
    return;
  }
  if (!type_key_matches(type, key)) return;

  std::string name;
  // A type with a name field takes its name from nowhere else: a block without that child is no
  // instance, and its key is not used as a fallback.
  if (type.name_field) {
    auto value = child_value(*type.name_field, children, file, table);
    if (!value) return;
    name = std::move(*value);
  } else if (key.size() >= 2 && key.front() == '"' && key.back() == '"') {
    // The size test above keeps a lone quote, which is both front and back, from making `size() -
    // 2` wrap around.
    name = key.substr(1, key.size() - 2);
  } else {
    name = key;
  }

  type_index::FoundInstance found;
  for (const rules::TypeLocalisation& loc : type.localisation) {
    if (loc.primary && loc.explicit_key) {
      found.primary_loc_key = child_value(*loc.explicit_key, children, file, table);
      break;  // later primary entries are never consulted
    }
  }
  for (const rules::TypeLocalisation& loc : type.localisation) {
    if (!loc.required || loc.optional || !loc.explicit_key) continue;
    if (auto value = child_value(*loc.explicit_key, children, file, table))
      found.required_loc_keys.push_back(std::move(*value));
  }

  const type_index::LinePos end{entry.after.line, entry.after.column};
  const type_index::LinePos start{entry.start.line, entry.start.column};
  if (out.callback.call != nullptr)
    out.callback.call(out.callback.context, InstanceSite{&type, name, key, children, end, start});

  // The callback's site holds views of `name` and `key`, so the name may be moved only after that
  // call.
  found.name = std::move(name);
  found.end_line = end.line;
  found.end_column = end.column;
  found.line = start.line;
  found.column = start.column;
  out.found.push_back(std::move(found));
}

}  // namespace qelvok::index::collect
