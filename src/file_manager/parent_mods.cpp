#include "file_manager/parent_mods.hpp"

#include <algorithm>
#include <system_error>

namespace qelvok::file_manager::parent_mods {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// Whether every component of `prefix` leads `path`, compared component by component.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::string rejection(std::string_view entry, std::string_view reason) {
  std::string text = "parent mod ";
  text += entry;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace

ParentMods check_listed_parent_mods(const std::vector<std::string>& entries,
                                    const std::optional<fs::path>& workspace_root,
                                    const std::optional<fs::path>& base_game_dir) {
  const auto canonical_root = workspace_root ? canonical_or_none(*workspace_root) : std::nullopt;
  const auto canonical_base = base_game_dir ? canonical_or_none(*base_game_dir) : std::nullopt;
  ParentMods result;
  std::vector<fs::path> accepted_canonical;
  for (const auto& entry : entries) {
    fs::path resolved(entry);
    if (!resolved.is_absolute() && workspace_root) resolved = *workspace_root / resolved;
    const auto canonical = canonical_or_none(resolved);
    std::error_code ec;
    if (!canonical || !fs::is_directory(*canonical, ec)) {
      result.warnings.push_back("parent mod is not a directory: " + entry);
      continue;
    }
    if (canonical_root &&
        (starts_with(*canonical, *canonical_root) || starts_with(*canonical_root, *canonical))) {
      result.warnings.push_back(rejection(entry, "overlaps the workspace root"));
      continue;
    }
    if (canonical_base && *canonical_base == *canonical) {
      result.warnings.push_back(rejection(entry, "is the base-game dir"));
      continue;
    }
    if (std::find(accepted_canonical.begin(), accepted_canonical.end(), *canonical) !=
        accepted_canonical.end()) {
      result.warnings.push_back(rejection(entry, "is listed twice"));
      continue;
    }
    accepted_canonical.push_back(*canonical);
    result.accepted.push_back(std::move(resolved));
  }
  return result;
}

ParentMods resolve_parent_mods(const fs::path&, std::string_view, const std::optional<fs::path>&) {
  return {};
}

}  // namespace qelvok::file_manager::parent_mods
