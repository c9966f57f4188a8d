#pragma once
// Recognising the instances of one rules type at one top-level child of a parsed file: the
// child itself, or its descendants when the type skips root keys.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::index::collect {

// What the instance callback learns of one instance, before the instance is recorded.
struct InstanceSite {
  const rules::TypeDefinition* type = nullptr;
  std::string_view name;
  std::string_view key;
  std::span<const parser::ChildRef> children;  // the block's children
  type_index::LinePos end;
  type_index::LinePos start;
};

// The validation driver files instances under the subtypes they match through this callback.
struct InstanceCallback {
  void (*call)(void* context, const InstanceSite& site) = nullptr;
  void* context = nullptr;
};

struct VisitOutput {
  std::vector<type_index::FoundInstance> found;
  InstanceCallback callback;  // optional: `call` may be null
};

// Records in `out` every instance of `type` that the child defines. `levels` are the
// skip_root_key levels still to apply. A ChildRef outside the file's lists throws
// std::out_of_range.
void visit_entry(const rules::TypeDefinition& type, std::span<const rules::SkipRootKey> levels,
                 parser::ChildRef child, const parser::ParsedFile& file,
                 const string_table::StringTable& table, VisitOutput& out);

}  // namespace qelvok::index::collect
