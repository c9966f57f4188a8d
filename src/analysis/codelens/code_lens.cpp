/*
 * Lists the type instances an index records for one document as lens candidates, finds a
 * candidate's instance again by type, name and exact place, and words the reference count.
 */
#include "analysis/codelens/code_lens.hpp"

#include <utility>

namespace qelvok::analysis::codelens {

std::vector<LensCandidate> lens_candidates(const index::type_index::TypeIndex& index, std::string_view uri) {
  std::vector<LensCandidate> out;
  for (const auto& found : index.instances_in_file(uri)) {
    const auto& instance = *found.instance;
    // Names are copied into strings, so a candidate stays valid after the index goes away.
    out.push_back({std::string(found.type_key), instance.name, instance.line, instance.column});
  }
  return out;
}

std::optional<LensInstance> find_lens_instance(const index::type_index::TypeIndex& index, std::string_view uri,
                                               std::string_view type_name, std::string_view instance_name,
                                               std::uint32_t line, std::uint16_t column) {
  const auto* instance = index.find_instance_at(uri, type_name, instance_name, line, column);
  if (instance == nullptr) return std::nullopt;
  return LensInstance{instance->line, instance->column};
}

std::string reference_title(std::size_t count) {
  // Zero takes the plural: 0 gives "0 references".
  return count == 1 ? std::string("1 reference") : std::to_string(count) + " references";
}

}  // namespace qelvok::analysis::codelens
