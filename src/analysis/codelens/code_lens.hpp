#pragma once
// Reference-count lenses over the type instances a document defines: the lens candidates, the
// instance a lens names found again, the reference sites of an instance (open documents' live
// sites first, then the workspace information's for the files that are not open), the lens
// title and the range of one reference location. Plain reads of snapshots the caller holds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"
#include "info/references.hpp"
#include "info/workspace_info.hpp"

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

// The instance of a lens found at its recorded place: every key it is recorded under in that file
// (the type and its "type.subtype" keys) and its position.
struct LensInstance {
  std::vector<std::string> type_keys;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
};

// None when the file no longer defines an instance of that type and name at that place.
std::optional<LensInstance> find_lens_instance(const index::type_index::TypeIndex& index, std::string_view uri,
                                               std::string_view type_name, std::string_view instance_name,
                                               std::uint32_t line, std::uint16_t column);

// The workspace information's references of one key: rule-walk sites whose name equals the
// instance name exactly, then name-template sites whatever their letter case.
std::vector<info::ReferenceLocation> workspace_sites(const info::WorkspaceInfo& info, std::string_view type_key,
                                                     std::string_view instance_name);

// The open documents' sites followed by the workspace sites of files that are not open.
std::vector<info::ReferenceLocation> merge_sites(std::vector<info::ReferenceLocation> open_sites,
                                                 std::vector<info::ReferenceLocation> workspace,
                                                 const std::function<bool(std::string_view)>& is_open);

// "1 reference", else "{n} references".
std::string reference_title(std::size_t count);

// Where one reference location lies: on the site's line (0-based), from its column to the column
// plus the instance name's width in position units (the column itself is not converted).
struct SiteRange {
  std::uint32_t line = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const SiteRange&, const SiteRange&) = default;
};
SiteRange site_range(const info::ReferenceLocation& site, std::string_view instance_name, std::string_view encoding);

}  // namespace qelvok::analysis::codelens
