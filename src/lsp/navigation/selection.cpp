// textDocument/selectionRange: per position, the identifier and the enclosing blocks (inside,
// then with braces), from the text alone; none in a closed script file over the scan's size cap,
// which is read only while open.
#include "analysis/navigation/structure.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/protocol/navigation.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

namespace {

// A chain deeper than this keeps its innermost ranges: the answer nests one JSON object per
// range, and the text alone does not bound how deep braces go.
constexpr std::size_t kMaxChain = 512;

}  // namespace

rt::Task<jsonrpc::RequestResult> selection_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                   boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = decode_params<protocol::SelectionRangeParams>(params, "SelectionRangeParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  auto& request = std::get<0>(decoded);
  const std::string uri = canonical_uri_text(request.text_document.uri);
  auto read = read_document_as_scanned(*handle, uri);
  const auto document = co_await std::move(read);
  if (!document) co_return boost::json::value(nullptr);
  const SharedText& text = document->text;
  const auto lines = lines::DocumentLines::create(*text, negotiated_position_encoding(*handle->state), document->source);
  const auto pairs = anav::brace_pairs(*text);
  std::vector<protocol::SelectionRange> out;
  out.reserve(request.positions.size());
  for (const auto& position : request.positions) {
    auto chain = anav::selection_chain(lines.lines, pairs, position.line, position.character, lines.position_encoding);
    if (chain.size() > kMaxChain) chain.resize(kMaxChain);
    protocol::SelectionRange answer;
    for (const auto& range : chain) {
      answer.chain.push_back(
          protocol::Range{{range.start.line, range.start.column}, {range.end.line, range.end.column}});
    }
    if (answer.chain.empty()) answer.chain.push_back(protocol::Range{position, position});
    out.push_back(std::move(answer));
  }
  co_return boost::json::value_from(out);
}

}  // namespace qelvok::lsp::navigation
