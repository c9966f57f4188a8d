#include "analysis/codelens/code_lens.hpp"

#include <limits>
#include <utility>

#include "support/position_units.hpp"

namespace qelvok::analysis::codelens {

std::vector<LensCandidate> lens_candidates(const index::type_index::TypeIndex& index, std::string_view uri) {
  std::vector<LensCandidate> out;
  for (const auto& found : index.instances_in_file(uri)) {
    const auto& instance = *found.instance;
    out.push_back({std::string(found.type_key), instance.name, instance.line, instance.column});
  }
  return out;
}

std::optional<LensInstance> find_lens_instance(const index::type_index::TypeIndex& index, std::string_view uri,
                                               std::string_view type_name, std::string_view instance_name,
                                               std::uint32_t line, std::uint16_t column) {
  const auto* instance = index.find_instance_at(uri, type_name, instance_name, line, column);
  if (instance == nullptr) return std::nullopt;
  LensInstance out{{}, instance->line, instance->column};
  for (const auto key : index.find_instance_types(uri, type_name, instance_name, {instance->line, instance->column})) {
    out.type_keys.emplace_back(key);
  }
  return out;
}

std::vector<info::ReferenceLocation> workspace_sites(const info::WorkspaceInfo& info, std::string_view type_key,
                                                     std::string_view instance_name) {
  auto out = info::find_references(info.references, type_key, instance_name);
  auto templates = info::find_template_references(info.template_references, type_key, instance_name);
  out.insert(out.end(), std::make_move_iterator(templates.begin()), std::make_move_iterator(templates.end()));
  return out;
}

std::vector<info::ReferenceLocation> merge_sites(std::vector<info::ReferenceLocation> open_sites,
                                                 std::vector<info::ReferenceLocation> workspace,
                                                 const std::function<bool(std::string_view)>& is_open) {
  for (auto& site : workspace) {
    if (is_open(site.file.view())) continue;
    open_sites.push_back(std::move(site));
  }
  return open_sites;
}

std::string reference_title(std::size_t count) {
  return count == 1 ? std::string("1 reference") : std::to_string(count) + " references";
}

SiteRange site_range(const info::ReferenceLocation& site, std::string_view instance_name, std::string_view encoding) {
  const auto& at = site.name_range.start;
  const auto width = support::paths::chars_to_position_units(
      instance_name, std::numeric_limits<std::uint32_t>::max(), encoding);
  return {at.line == 0 ? 0 : at.line - 1, at.column, std::uint32_t{at.column} + width};
}

}  // namespace qelvok::analysis::codelens
