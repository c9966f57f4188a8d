// Open-document store: a didChange-style full replacement of a 1 MiB text (hash the new text,
// replace it in the store, rebuild its line starts), and the open of the same text. The request
// gate with no notification pending: what every request pays before it touches the state.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lsp/documents/document_store.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"
#include "support/hash.hpp"

namespace {

using qelvok::lsp::DocumentStore;
using qelvok::lsp::OpenDocument;
using qelvok::lsp::SharedText;

// About 1 MiB of script-like text with lines of ~40 bytes.
std::string one_mib_text(char variant) {
  std::string text;
  text.reserve(1 << 20);
  std::size_t i = 0;
  while (text.size() + 48 < (1u << 20)) {
    text += "\tmodifier_";
    text += std::to_string(i++);
    text += " = { factor = 1.";
    text += variant;
    text += " }\n";
  }
  text.resize(1 << 20, ' ');
  return text;
}

void BM_FullReplacement1MiB(benchmark::State& state) {
  const std::string uri = "file:///w/mod/common/ideas/big.txt";
  const SharedText texts[2] = {std::make_shared<const std::string>(one_mib_text('a')),
                               std::make_shared<const std::string>(one_mib_text('b'))};
  DocumentStore store;
  if (store.insert_open_document(uri, OpenDocument::opened(texts[0], 1), qelvok::support::fnv1a64(*texts[0]))) {
    state.SkipWithError("open refused");
    return;
  }
  std::int32_t version = 1;
  for (auto _ : state) {
    ++version;
    const SharedText& next = texts[version % 2];
    const std::uint64_t hash = qelvok::support::fnv1a64(*next);
    auto refused = store.update_open_document(uri, version, next, hash);
    benchmark::DoNotOptimize(refused);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
  state.counters["retained_bytes"] = static_cast<double>(store.retained_bytes);
}
BENCHMARK(BM_FullReplacement1MiB)->Unit(benchmark::kMillisecond);

void BM_Open1MiB(benchmark::State& state) {
  const SharedText text = std::make_shared<const std::string>(one_mib_text('a'));
  for (auto _ : state) {
    DocumentStore store;
    auto refused = store.insert_open_document("file:///w/a.txt", OpenDocument::opened(text, 1),
                                              qelvok::support::fnv1a64(*text));
    benchmark::DoNotOptimize(refused);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Open1MiB)->Unit(benchmark::kMillisecond);

// One request's ordering value taken as the transport takes it, then the gate awaited; no
// notification was read before, so the gate is open. The target is under 10 µs per request.
void BM_RequestGateNoPendingNotification(benchmark::State& state) {
  qelvok::rt::Runtime runtime;
  auto server = qelvok::lsp::ServerState::create();
  runtime.block_on([&]() -> qelvok::rt::Task<void> {
    for (auto _ : state) {
      qelvok::lsp::OrderingSlot slot;
      slot.ordering = qelvok::lsp::take_message_ordering(server->notification_ordering, true, "textDocument/hover");
      co_await qelvok::lsp::server::await_prior_notifications(&slot, server->notification_ordering);
    }
  });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RequestGateNoPendingNotification)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
