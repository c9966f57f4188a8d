// workspace/symbol: the best 500 names of the type index, workspace info's variables and the
// localisation keys that contain the query, by match class, name, file, line and column.
#include <mutex>
#include <shared_mutex>

#include <boost/url/url.hpp>

#include "analysis/graph/symbol_heap.hpp"
#include "analysis/navigation/symbol_match.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/protocol/navigation.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::navigation {

namespace {

using analysis::graph::CandidateHeap;
using analysis::graph::SymbolCandidate;

// Capacity of the heap in `gather`, and so the most symbols one answer can hold.
constexpr std::size_t kLimit = 500;

// Offers a candidate; one that cannot enter a full heap is dropped before its texts are copied.
void offer(CandidateHeap& heap, std::uint8_t match_class, std::string_view name, std::string_view container,
           std::uint32_t line, std::uint32_t column, std::optional<std::string_view> type_name, std::uint32_t kind) {
  // The top of a full heap is the worst candidate kept, so a newcomer must rank strictly before it
  // and an equal one is dropped. The order is match class (lower first), name, container, line,
  // column, and it must agree with the heap's own. With class 1 "beta" on top, class 0 "zeta"
  // enters and class 1 "gamma" does not.
  if (heap.full()) {
    const SymbolCandidate& top = heap.top();
    bool better = match_class < top.match_class;
    if (match_class == top.match_class) {
      const int by_name = name.compare(top.name);
      const int by_container = container.compare(top.container);
      better = by_name < 0 ||
               (by_name == 0 && (by_container < 0 || (by_container == 0 && (line < top.first_key ||
                                                                           (line == top.first_key && column < top.second_key)))));
    }
    if (!better) return;
  }
  // The views passed in point into data guarded by the caller's lock. The copies let the candidate
  // outlive that lock.
  SymbolCandidate candidate;
  candidate.match_class = match_class;
  candidate.name = std::string(name);
  candidate.container = std::string(container);
  candidate.first_key = line;
  candidate.second_key = column;
  if (type_name) candidate.payload = std::string(*type_name);
  candidate.kind = kind;
  analysis::graph::push_top_candidate(heap, std::move(candidate));
}

// Expects `query` in lower case already, as the request handler passes it. The two sources are
// read under separate shared locks, the first released before the second is taken, and all
// candidates compete in one heap.
std::vector<SymbolCandidate> gather(ServerState& state, const std::string& query) {
  CandidateHeap heap(kLimit);
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& index = state.workspace_info.type_index.get();
    for (const auto& [type_name, instances] : index.instances) {
      for (const auto& instance : instances) {
        const auto cls = analysis::navigation::match_symbol_name(instance.name, query);
        if (!cls) continue;
        offer(heap, *cls, instance.name, instance.file.view(), helpers::lsp_line(instance.line), instance.column,
              std::string_view(type_name), protocol::kSymbolStruct);
      }
    }
    for (const auto& [file, info] : state.workspace_info.files) {
      for (const auto& [name, range] : info.name_positions) {
        const auto cls = analysis::navigation::match_symbol_name(name, query);
        if (!cls) continue;
        offer(heap, *cls, name, file, helpers::lsp_line(range.start.line), range.start.column, std::nullopt,
              protocol::kSymbolConstant);
      }
    }
  }
  {
    std::shared_lock lock(state.loc_locations_mutex);
    const LocLocations& locations = *state.loc_locations;
    for (const auto& [key, list] : locations.by_key) {
      // A key gives at most one symbol however many places it has: its first live location stands
      // for it, and a key without one is skipped. For dead, live, live the second is used.
      const KeyLocation* first = nullptr;
      for (const auto& location : list) {
        if (locations.is_live(location)) {
          first = &location;
          break;
        }
      }
      if (!first) continue;
      const auto cls = analysis::navigation::match_symbol_name(key.view(), query);
      if (!cls) continue;
      // Unlike the lines offered above, this one goes in as stored, and the column is always 0.
      offer(heap, *cls, key.view(), locations.path_of(first->slot), first->line, 0, std::nullopt,
            protocol::kSymbolKey);
    }
  }
  return heap.take_sorted();
}

}  // namespace

rt::Task<jsonrpc::RequestResult> workspace_symbol_request(std::shared_ptr<ServerHandle> handle,
                                                          const OrderingSlot* slot, boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  handle->state->stamp_activity();
  auto decoded = decode_params<protocol::WorkspaceSymbolParams>(params, "WorkspaceSymbolParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  // The lambda holds its own shared pointer to the state, and the query is lowered once here, not
  // for each name.
  auto work = [shared = handle->state, query = support::unicode::to_lower(std::get<0>(decoded).query)]() {
    ServerState& state = *shared;
    auto candidates = gather(state, query);
    std::vector<std::string> containers;
    std::vector<std::string> first_line;  // closed files are converted on their text there (a byte-order mark)
    containers.reserve(candidates.size());
    for (const auto& c : candidates) {
      containers.push_back(c.container);
      if (c.first_key == 0 && c.kind != protocol::kSymbolKey) first_line.push_back(c.container);
    }
    auto texts = open_document_snapshots(state, containers);
    add_disk_texts(state, texts, std::move(first_line));
    const std::string encoding = negotiated_position_encoding(state);
    // The line views borrow the strings in `texts`, so they are built after the last addition to
    // it, and `texts` must outlive them.
    const auto lines = build_line_indexes(texts, encoding);
    const boost::urls::url fallback("file:///unknown");
    std::vector<protocol::SymbolInformation> out;
    out.reserve(candidates.size());
    for (auto& c : candidates) {
      const auto found = lines.find(c.container);
      // Null when the container is neither open nor read from disk above; the range then has only
      // the candidate's line, column and name to go by.
      const lines::DocumentLines* view = found == lines.end() ? nullptr : &found->second;
      protocol::Location location{std::string(paths::parse_uri(c.container, fallback).buffer()),
                                  helpers::token_range(view, encoding, c.first_key, c.second_key, c.name)};
      // The name is moved only now because `token_range` above still reads it. The payload is the
      // type name, set for type instances and empty for variables and keys.
      out.push_back(protocol::SymbolInformation{std::move(c.name), c.kind, std::move(location), std::move(c.payload)});
    }
    return out;
  };
  // The work waits on mutexes and may read files, so it is run as blocking work and not directly
  // in the coroutine.
  auto run = rt::block_in_place(std::move(work));
  auto symbols = co_await std::move(run);
  co_return list_or_null(symbols);
}

}  // namespace qelvok::lsp::navigation
