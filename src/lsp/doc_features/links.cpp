/*
 * Turns path-like values of a script into document links. The request is decoded, the tree and
 * text are fetched, and a rule walk collects candidates, which locate() places in the text as
 * ranges with relative targets. Those targets are then resolved against the search roots, and only
 * the ones that resolve become links. Targets and resolved paths are matched by index, so their
 * order must not change between the two steps. Every stage that comes out empty ends the request
 * with null.
 */
#include "lsp/doc_features/links.hpp"

#include <filesystem>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "analysis/links/document_links.hpp"
#include "analysis/navigation/scanners.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/rule_walk.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/json_read.hpp"
#include "lsp/protocol/text_document.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::documentlink {

namespace json = boost::json;
using jsonrpc::RequestResult;

namespace {

// One placed link: the range is in the client's position encoding and covers the value without its
// quotes; the path has no leading separators.
struct LinkTarget {
  protocol::Range range;
  std::string path;
};

// The first 200 candidates located on their key's line, with their relative targets.
std::vector<LinkTarget> locate(const std::vector<analysis::links::LinkCandidate>& candidates, std::string_view text,
                               std::string_view encoding, support::paths::TextSource source) {
  const auto lines = lines::DocumentLines::create(text, encoding, source);
  std::vector<LinkTarget> out;
  // The cap applies to candidates before they are placed, so those skipped below use up part of
  // it.
  const auto count = std::min(candidates.size(), analysis::links::kMaxLinkCandidates);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& candidate = candidates[i];
    std::string_view word = candidate.value_text;
    // Strips one surrounding pair of quotes, so "gfx/a.dds" shrinks from 11 characters to 9. The
    // size test keeps a lone quote from being taken for both ends of a pair.
    if (word.size() > 1 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    // Candidate lines count from 1, document lines from 0. A line of 0 stays 0 instead of wrapping
    // to the largest number.
    const std::uint32_t line = candidate.line == 0 ? 0 : candidate.line - 1;
    const auto line_text = lines.line_text(line);
    // The scanners count character indexes (a carriage return is one), the tree parser columns.
    const auto from = support::paths::column_char_index(analysis::navigation::characters(line_text), candidate.column);
    // The search for the value starts after the equals sign, so in "icon = icon" the link falls on
    // the second word, not on the key. A candidate without an equals sign or without its value on
    // this line gets no link.
    const auto after = navigation::helpers::find_unquoted_equals(line_text, static_cast<std::uint32_t>(from));
    if (!after) continue;
    const auto start = navigation::helpers::find_word_in_line(line_text, word, *after);
    if (!start) continue;
    std::uint32_t chars = 0;
    // Counts the characters of the word by decoding it. The step is at least 1 byte, so a decoded
    // length of 0 cannot loop forever.
    for (std::size_t b = 0; b < word.size(); ++chars) b += std::max<std::size_t>(1, support::unicode::decode_utf8(word, b).length);
    // Character offsets are converted to the client's units at both ends; under UTF-16 a character
    // outside the basic plane takes two units.
    const protocol::Range range{{line, support::paths::chars_to_position_units(line_text, *start, encoding)},
                                {line, support::paths::chars_to_position_units(line_text, *start + chars, encoding)}};
    // Leading separators are dropped because "/gfx/a.dds" would otherwise read as an absolute path
    // instead of one below a search root.
    std::string_view target = candidate.target;
    while (!target.empty() && (target.front() == '/' || target.front() == '\\')) target.remove_prefix(1);
    out.push_back({range, std::string(target)});
  }
  return out;
}

// The directories relative references resolve against: the workspace root, then the base game.
std::vector<std::filesystem::path> search_roots(ServerState& state) {
  std::vector<std::filesystem::path> out;
  std::shared_lock lock(state.settings_mutex);
  const auto& roots = state.settings.roots;
  if (roots.root_uri) {
    // A root URI that does not convert to a path is left out, and the base game can still be
    // searched.
    if (auto root = paths::file_uri_to_path(*roots.root_uri)) out.push_back(std::move(*root));
  }
  if (roots.base_game_dir) out.push_back(*roots.base_game_dir);
  return out;
}

}  // namespace

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// once this long coroutine is inlined into its frame destroyer (a false positive of
// -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<RequestResult> document_links(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                       json::value params) {
  // Decoded ahead of the first wait, so malformed parameters are answered without waiting for
  // earlier notifications.
  std::string uri;
  try {
    uri = json::value_to<protocol::TextDocumentIdentifier>(
              protocol::required_member(protocol::required_object(params, "parameters"), "textDocument"))
              .uri;
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("DocumentLinkParams", e);
  }
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  ServerState& state = *handle->state;
  uri = paths::normalize_uri_string(uri);
  if (paths::is_localisation_file(uri) || paths::is_rules_file(uri)) co_return json::value(nullptr);
  auto parse = server::parsed_document(state.parsed_document_sources(), uri, false);
  auto tree = (co_await std::move(parse)).first;
  if (!tree) co_return json::value(nullptr);
  auto read = navigation::read_document(*handle, uri);
  auto document = co_await std::move(read);
  if (!document) co_return json::value(nullptr);
  const auto settings = doc_features::walk_settings(state);
  const auto path = paths::root_relative_text(uri, settings.root_key);
  const auto rules = doc_features::walk_rules(state);
  if (!rules.rules) co_return json::value(nullptr);

  // The lambda owns copies of what it uses: the handle keeps the server state alive, and the text
  // travels with the source it was read from.
  auto walk = rt::block_in_place([handle, tree, text = document->text, source = document->source, settings, rules,
                                  path] {
    std::vector<analysis::links::LinkCandidate> candidates;
    {
      // The lease holds the two state locks for the walk alone. Its block ends before locate(),
      // which needs just the candidates and the text.
      doc_features::WalkLease lease(*handle->state, settings, rules, *tree);
      candidates = analysis::links::collect_link_candidates(*tree, lease.inputs, path);
    }
    return locate(candidates, *text, settings.encoding, source);
  });
  auto targets = co_await std::move(walk);
  if (targets.empty()) co_return json::value(nullptr);

  std::vector<std::string> references;
  references.reserve(targets.size());
  for (const auto& target : targets) references.push_back(target.path);
  auto resolve = access::resolve_reference_blocking(search_roots(state), std::move(references));
  const auto resolved = co_await std::move(resolve);

  const auto parsed = boost::urls::parse_uri(uri);
  const auto own = parsed ? boost::urls::url(*parsed) : boost::urls::url();
  json::array out;
  for (std::size_t i = 0; i < targets.size() && i < resolved.size(); ++i) {
    // An unresolved reference is skipped here rather than removed earlier, which would shift the
    // indexes shared with targets.
    if (!resolved[i]) continue;
    const auto target = paths::parse_uri(paths::path_to_uri_string(*resolved[i]), own);
    out.push_back(json::object{{"range", json::value_from(targets[i].range)}, {"target", target.buffer()}});
  }
  if (out.empty()) co_return json::value(nullptr);
  co_return json::value(std::move(out));
}
#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::documentlink
