/*
 * Tries three sources in turn: related keys looked up in the location index, then the discovered
 * files sorted by path, then a generated path. The first two match the file name against the
 * lower-cased language header before asking for edit access, and a refused candidate only moves
 * the search on. Once a candidate is accepted, failing to turn it into a URL ends the whole search
 * with no result instead of falling back to a later source.
 */
#include "lsp/loc/loc_key_target.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "analysis/code_action/loc_key_text.hpp"
#include "lsp/access/paths.hpp"
#include "support/text.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::loc_locations {

namespace {

// `header` must already be lower-case, since only the name is lowered here. The match may lie
// anywhere in the name: "l_english" is found in "Events_L_English.yml".
bool holds_header(std::string_view name, std::string_view header) {
  return support::ascii_lower(name).find(header) != std::string::npos;
}

bool authorised(const access::EditAuthorization& answer) {
  return std::holds_alternative<std::filesystem::path>(answer);
}

std::optional<std::string> url_of_path(const std::filesystem::path& path) {
  return paths::path_text_to_file_url_text(path.string(), paths::kNativeStyle);
}

}  // namespace

std::optional<LocKeyTarget> choose_target_file(localization::Language language,
                                               std::span<const std::string> related_keys,
                                               const LocLocations& locations, const access::RootList& roots,
                                               std::span<const std::filesystem::path> discovered_files,
                                               const std::filesystem::path& workspace_root) {
  const std::string_view name = localization::language_name(language);
  const std::string header = support::ascii_lower("l_" + std::string(name));

  for (const std::string& key : related_keys) {
    const auto primary = locations.primary_location(support::ascii_lower(key));
    if (!primary) continue;
    const std::string_view uri = primary->first.view();
    const std::size_t slash = uri.rfind('/');
    // Cutting at the last slash keeps a folder name that holds the header from counting; a URI
    // without a slash is taken whole.
    const std::string_view file_name = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
    if (!holds_header(file_name, header)) continue;
    if (!authorised(access::authorize_edit_uri(uri, roots))) continue;
    const auto url = boost::urls::parse_uri(uri);
    if (!url) return std::nullopt;
    return LocKeyTarget{LocKeyTarget::NearKey{std::string(url->buffer()), key}};
  }

  std::vector<const std::filesystem::path*> candidates;
  for (const auto& path : discovered_files) {
    const std::string file_name = path.filename().string();
    if (support::is_valid_utf8(file_name) && holds_header(file_name, header)) candidates.push_back(&path);
  }
  // Sorting pointers avoids copying paths, and ordering by path makes the choice independent of
  // the order of discovery.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::filesystem::path* a, const std::filesystem::path* b) { return a->compare(*b) < 0; });
  for (const std::filesystem::path* path : candidates) {
    if (!authorised(access::authorize_edit_path(*path, roots))) continue;
    auto url = url_of_path(*path);
    if (!url) return std::nullopt;
    return LocKeyTarget{LocKeyTarget::ExistingFile{std::move(*url)}};
  }

  // Whether this file exists is not checked, so the result may name one that is already there.
  const std::filesystem::path generated =
      workspace_root / "localisation" / analysis::code_action::generated_file_name(name);
  if (!authorised(access::authorize_edit_path(generated, roots))) return std::nullopt;
  auto url = url_of_path(generated);
  if (!url) return std::nullopt;
  return LocKeyTarget{LocKeyTarget::NewFile{std::move(*url)}};
}

}  // namespace qelvok::lsp::loc_locations
