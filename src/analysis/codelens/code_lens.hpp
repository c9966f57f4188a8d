#pragma once
// Reference-count lenses over the type instances a document defines: the lens candidates, the
// instance a lens names found again and the lens title. Plain reads of snapshots the caller
// holds; the uses a lens counts are an entity's places (analysis/navigation/entity_uses).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"

namespace qelvok::analysis::codelens {

// One instance the type index lists for a document, as a lens will name it.
struct LensCandidate {
  std::string type_name;
  std::string instance_name;
  std::uint32_t line = 0;    // 1-based, as recorded
  std::uint16_t column = 0;  // characters, as recorded
  friend bool operator==(const LensCandidate&, const LensCandidate&) = default;
};

// The instances the document (its URI text is the index's file key) defines, in the index's
// order; subtype-qualified keys are left out.
std::vector<LensCandidate> lens_candidates(const index::type_index::TypeIndex& index, std::string_view uri);

// The instance of a lens found at its recorded place: its position.
struct LensInstance {
  std::uint32_t line = 0;
  std::uint16_t column = 0;
};

// None when the file no longer defines an instance of that type and name at that place.
std::optional<LensInstance> find_lens_instance(const index::type_index::TypeIndex& index, std::string_view uri,
                                               std::string_view type_name, std::string_view instance_name,
                                               std::uint32_t line, std::uint16_t column);

// "1 reference", else "{n} references".
std::string reference_title(std::size_t count);

}  // namespace qelvok::analysis::codelens
