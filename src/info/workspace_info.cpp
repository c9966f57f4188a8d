#include "info/workspace_info.hpp"

namespace qelvok::info {

WorkspaceInfo new_info() { return WorkspaceInfo{}; }

std::uint64_t file_fingerprint(const WorkspaceInfo& info, std::string_view uri) {
  auto it = info.files.find(uri);
  return it == info.files.end() ? 0 : it->second.export_digest;
}

void remove_file(WorkspaceInfo& info, std::string_view uri) {
  auto it = info.files.find(uri);
  if (it == info.files.end()) return;
  info.files.erase(it);
  info.type_index.make_mut().remove_file(uri);
}

}  // namespace qelvok::info
