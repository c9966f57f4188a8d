/*
 * Collects the names a recorded file defines, compares two such collections, and looks up the
 * files recorded as using given names. The instances that changed_definitions returns can go
 * straight into recorded_name_users, which takes no variables. Case is folded only in
 * file_defined_names; the later steps use names as they are given.
 */
#include "info/name_users.hpp"

#include <algorithm>

#include "index/shared_text.hpp"
#include "info/workspace_info.hpp"
#include "support/text.hpp"

namespace qelvok::info {
namespace {

// The names one set holds and the other does not, added to `out`.
void add_difference(const support::TextSet& a, const support::TextSet& b, support::TextSet& out) {
  for (const auto& name : a) {
    if (!b.contains(name)) out.insert(name);
  }
  for (const auto& name : b) {
    if (!a.contains(name)) out.insert(name);
  }
}

void add_user_file(const index::SharedText& file, support::TextSet& files) {
  if (!files.contains(file.view())) files.insert(file.str());
}

void add_sites_of(const ReferenceMap& map, std::string_view name, support::TextSet& files) {
  // A name comes without its type, so it is looked up under every type, and users of same-named
  // instances of different types are all added.
  for (const auto& [type, names] : map.by_type) {
    const auto entry = names.find(name);
    if (entry == names.end()) continue;
    for (const ReferenceSite& site : entry->second.sites) add_user_file(site.file, files);
  }
}

}  // namespace

DefinedNames file_defined_names(const WorkspaceInfo& info, std::string_view uri) {
  DefinedNames out;
  const auto it = info.files.find(uri);
  if (it == info.files.end()) return out;
  const FileInfo& record = it->second;
  for (const auto& name : record.instance_names) out.instances.insert(support::ascii_lower(name));
  for (const auto& [kind, items] : record.variables)
    for (const auto& item : items) out.variables.insert(support::ascii_lower(item.name));
  return out;
}

DefinedNames changed_definitions(const DefinedNames& before, const DefinedNames& after) {
  DefinedNames out;
  // With before {a, b} and after {b, c} this gives {a, c}, so a renamed instance appears under its
  // old and new names.
  add_difference(before.instances, after.instances, out.instances);
  add_difference(before.variables, after.variables, out.variables);
  return out;
}

std::vector<std::string> recorded_name_users(const WorkspaceInfo& info, const DerivedIndex* derived,
                                             const support::TextSet& names) {
  support::TextSet files;
  // The distinct types the name templates make keys of: a key made of a name is filed under one.
  std::vector<std::string_view> template_types;
  // Without a derived index the list stays empty, and only the two reference maps below are
  // consulted. The views point into the templates' own strings, which must outlive the loops.
  if (derived != nullptr) {
    for (const NameTemplate& tmpl : derived->name_templates) {
      if (std::find(template_types.begin(), template_types.end(), tmpl.type_name) == template_types.end())
        template_types.push_back(tmpl.type_name);
    }
  }
  for (const auto& name : names) {
    add_sites_of(info.references, name, files);
    add_sites_of(info.template_references, name, files);
    for (const std::string_view type : template_types) {
      const TemplateKey key(type, name);
      if (const auto* candidates = info.template_candidates.find(key)) {
        for (const TemplateCandidate& candidate : *candidates) add_user_file(candidate.file, files);
      }
      // The hash made for the candidate lookup is reused here. The id is a position in
      // guard_names.files.
      const auto id = info.guard_names.find(TemplateKeyView{type, name, key.hash});
      if (!id) continue;
      for (const auto& file : info.guard_names.files[*id]) add_user_file(file, files);
    }
  }
  std::vector<std::string> out(files.begin(), files.end());
  // Sorting makes the result independent of the set's iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qelvok::info
