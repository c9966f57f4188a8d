#include "lsp/access/server_owned_paths.hpp"

#include <utility>

#include "lsp/core/state_parts.hpp"

namespace qelvok::lsp {

namespace fs = std::filesystem;

namespace {

// The components that name something: no empty (trailing separator) and no "." components.
std::vector<fs::path> named_components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// Whether `inner` lies strictly below `outer`.
bool strictly_below(const fs::path& inner, const fs::path& outer) {
  const auto a = named_components(inner);
  const auto b = named_components(outer);
  if (b.empty() || a.size() <= b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void PublicationState::refresh_external_roots() {
  baseline_paths = {baseline_target, capture ? capture->target : std::nullopt,
                    capture ? capture->temporary_path : std::nullopt, std::nullopt};
}

// An empty path stands for an event whose URI named no file-system path.
void PublicationState::note_watched_path(const fs::path& path) {
  if (!capture) return;
  if (path.empty()) {
    capture->capture_stale = true;
    return;
  }
  // The capture's own write.
  if (capture->temporary_path && paths::same_components(*capture->temporary_path, path)) return;
  // A folder above the guarded target (its creation, for instance) does not touch the target.
  if (capture->target && strictly_below(*capture->target, path)) return;
  capture->capture_stale = true;
}

void PublicationState::clear_capture() {
  capture.reset();
  refresh_external_roots();
}

}  // namespace qelvok::lsp

namespace qelvok::lsp::state {

std::vector<ExternalRoot> external_roots(const PublicationState& publication) {
  std::vector<ExternalRoot> out;
  if (publication.baseline_target) out.push_back({*publication.baseline_target, true});
  if (publication.capture) {
    if (publication.capture->target) out.push_back({*publication.capture->target, false});
    if (publication.capture->temporary_path) out.push_back({*publication.capture->temporary_path, false});
  }
  return out;
}

}  // namespace qelvok::lsp::state

namespace qelvok::lsp::paths {

bool same_components(const fs::path& a, const fs::path& b) { return named_components(a) == named_components(b); }

std::optional<fs::path> final_component(const fs::path& path) {
  const auto parts = named_components(path);
  if (parts.empty()) return std::nullopt;
  const fs::path& last = parts.back();
  if (last == ".." || last.has_root_path() || last == path.root_directory()) return std::nullopt;
  return last;
}

}  // namespace qelvok::lsp::paths
