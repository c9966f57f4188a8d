#include "info/workspace_info.hpp"

namespace qelvok::info {

WorkspaceInfo new_info() { return WorkspaceInfo{}; }

std::uint64_t file_fingerprint(const WorkspaceInfo& info, std::string_view uri) {
  auto it = info.files.find(uri);
  return it == info.files.end() ? 0 : it->second.export_digest;
}

void remove_file(WorkspaceInfo& info, std::string_view uri) {
  if (auto it = info.files.find(uri); it != info.files.end()) info.files.erase(it);
}

}  // namespace qelvok::info
