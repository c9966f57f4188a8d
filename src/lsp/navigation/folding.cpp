// textDocument/foldingRange: blocks, comment runs and regions from the document's text alone.
#include "analysis/navigation/structure.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/protocol/navigation.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

rt::Task<jsonrpc::RequestResult> folding_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                 boost::json::value params) {
  // Comes before the text is read, so that the folds are computed on a document that has the
  // earlier notifications applied.
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  // Takes the identifier from `textDocument` when there is one, else from the params themselves,
  // so {"textDocument": {"uri": u}} and {"uri": u} decode alike.
  auto decoded = decode_params<protocol::TextDocumentIdentifier>(
      params.is_object() && params.as_object().contains("textDocument") ? params.at("textDocument") : params,
      "FoldingRangeParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const std::string uri = canonical_uri_text(std::get<0>(decoded).uri);
  auto read = document_text(*handle, uri);
  const auto text = co_await std::move(read);
  if (!text) co_return boost::json::value(nullptr);
  std::vector<protocol::FoldingRange> out;
  // Any kind other than Comment goes out as "region".
  auto append = [&](const std::vector<anav::FoldRange>& ranges) {
    for (const auto& r : ranges) {
      out.push_back(protocol::FoldingRange{r.start_line, r.end_line,
                                           r.kind == anav::FoldKind::Comment ? "comment" : "region"});
    }
  };
  // Both scans read the same text, so their line numbers agree. Their results are joined without
  // sorting, brace folds first, so the list need not be in line order.
  append(anav::brace_folding_ranges(**text));
  append(anav::comment_and_region_folding_ranges(**text));
  co_return list_or_null(out);
}

}  // namespace qelvok::lsp::navigation
