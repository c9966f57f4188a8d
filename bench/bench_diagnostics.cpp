// Diagnostics on their way to the editor: converting findings (target: 100,000 conversions under
// 100 ms), baseline keys of 10,000 diagnostics of one document (target: under 20 ms), alone and
// through the publication's keying, and loading a 16 MiB baseline of about one million keys
// (target: under 1 s).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_manager/driver/baseline_keys.hpp"
#include "lsp/access/authorised_roots.hpp"
#include "lsp/baseline/baseline_file.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"
#include "support/hash.hpp"

namespace {

namespace fs = std::filesystem;
namespace lsp = qelvok::lsp;
namespace driver = qelvok::driver;

// Line i, counted from 0, carries the number i, so no two lines are equal and document_text(2)
// ends with the line of my_mod.1. Each line ends in two spaces and a newline.
std::string document_text(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "\tcountry_event = { id = my_mod." + std::to_string(i) + " days = 10 }  \n";
  }
  return text;
}

void BM_ToLspDiagnostic(benchmark::State& state) {
  const std::size_t count = 100'000;
  const auto text = document_text(1000);
  const auto lines = lsp::lines::DocumentLines::create(text, "utf-16", qelvok::support::paths::TextSource::Editor);
  std::vector<qelvok::validation::ValidationDiagnostic> findings(count);
  // One string is shared by all findings, so filling the vector copies a pointer for each of them
  // instead of the URI.
  const auto file = std::make_shared<const std::string>("file:///w/events/a.txt");
  for (std::size_t i = 0; i < count; ++i) {
    auto& f = findings[i];
    f.message = "Unexpected field \"days\" in country_event";
    // The remainders mix the shapes a finding can take. Finding 0 has the code QZ239, an end and a
    // fix; finding 10 has QZ100 and a fix but no end.
    f.code = i % 7 == 0 ? "QZ239" : "QZ100";
    f.start = {static_cast<std::uint32_t>(i % 1000 + 1), 20};
    if (i % 3 == 0) f.end = qelvok::parser::Position{static_cast<std::uint32_t>(i % 1000 + 1), 30};
    if (i % 10 == 0) f.fix = qelvok::validation::replace_fix("Replace", "days", f.start, {f.start.line, 24});
    f.file = file;
  }
  for (auto _ : state) {
    for (const auto& f : findings) benchmark::DoNotOptimize(lsp::code_action::payload::to_lsp_diagnostic(f, lines));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ToLspDiagnostic)->Unit(benchmark::kMillisecond);

void BM_BaselineKeys(benchmark::State& state) {
  const std::size_t count = 10'000;
  const auto text = document_text(count);
  const fs::path root = "/home/user/mods/my_mod";
  const fs::path path = root / "events/my_events.txt";
  for (auto _ : state) {
    // Splitting the text and building the keyer stand inside the loop, so their cost counts in
    // every pass along with the 20,000 keys.
    const auto lines = driver::split_baseline_lines(text);
    const driver::BaselineKeyer keyer(root, path.native(), path);
    std::uint64_t sum = 0;
    // The line number starts at 1 and includes count. Both keys go into one sum, whose unsigned
    // overflow only wraps, and handing that sum to DoNotOptimize keeps the hashing from being
    // dropped.
    for (std::uint32_t i = 1; i <= count; ++i) {
      const std::string_view message = "Unexpected field \"days\" in country_event";
      sum += keyer.text_key("QZ100", message, driver::baseline_line_text(lines, i));
      sum += keyer.line_key("QZ100", message, i);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_BaselineKeys)->Unit(benchmark::kMillisecond);

// The same 10,000 keys as a publication computes them: the document read from disk (authorised,
// capped), hashed and split, each diagnostic's line text found and both keys hashed.
void BM_ApplyToDocument(benchmark::State& state) {
  const std::size_t count = 10'000;
  // canonical needs an existing path, so it resolves the temporary directory before the new folder
  // name is added. The process id keeps parallel runs apart.
  const auto root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-keys-" + std::to_string(::getpid()));
  fs::create_directories(root / "events");
  const auto text = document_text(count);
  // The temporary stream is flushed and closed at the end of this statement, so the whole file is
  // on disk before it is read.
  std::ofstream(root / "events/my_events.txt", std::ios::binary) << text;
  auto server = lsp::ServerState::create();
  {
    // The block frees the lock before the timed loop. The folders are set first because the
    // authorised roots are refreshed from these settings.
    std::unique_lock lock(server->settings_mutex);
    server->settings.roots.workspace_folders = {root};
    qelvok::lsp::config::refresh_authorized_roots(server->settings.roots);
  }
  {
    std::lock_guard lock(server->publication_mutex);
    // The baseline is put together in memory; no baseline.txt is written for this benchmark.
    server->publication.baseline = std::make_shared<const lsp::BaselineLoadOutcome>(
        lsp::DiagnosticsBaseline{root / "baseline.txt", lsp::BaselineKeySet{1}});
  }
  const lsp::lines::DocumentLines no_lines;
  lsp::validate::DiagnosticList diagnostics;
  diagnostics.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    diagnostics.push_back(lsp::validate::make_diagnostic(i, 1, no_lines, 1, "qelvok", "QZ100",
                                                         "Unexpected field \"days\" in country_event"));
  }
  const std::string uri = "file://" + (root / "events/my_events.txt").string();
  const auto hash = qelvok::support::fnv1a64(text);
  qelvok::rt::Runtime runtime;
  std::size_t keyed = 0;
  for (auto _ : state) {
    // The lambda keeps its captures in its own object, not in the coroutine frame. That object
    // lives until block_on returns, so the references stay valid throughout the task.
    const auto keys = runtime.block_on([&]() -> qelvok::rt::Task<lsp::DocumentBaselineKeys> {
      auto task = lsp::baseline_runtime::apply_to_document(hash, std::nullopt, server, uri, diagnostics);
      co_return co_await std::move(task);
    });
    // A result without keys counts as 0, so the counter shows whether the document was keyed at
    // all.
    keyed = keys.keys ? keys.keys->size() : 0;
    benchmark::DoNotOptimize(keyed);
  }
  state.counters["keys"] = static_cast<double>(keyed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_ApplyToDocument)->Unit(benchmark::kMillisecond);

void BM_LoadBaseline16MiB(benchmark::State& state) {
  const auto root = fs::temp_directory_path() / ("qelvok-bench-baseline-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::string text;
  text.reserve(lsp::baseline_runtime::kMaxBaselineBytes);
  std::uint64_t key = 0x9e3779b97f4a7c15ULL;
  // The 17 bytes are a newline and a key of 16 hex digits. The first key has no newline, so two
  // keys take 33 bytes, and the text stops before it would pass the limit.
  while (text.size() + 17 <= lsp::baseline_runtime::kMaxBaselineBytes) {
    if (!text.empty()) text.push_back('\n');
    // The arithmetic wraps modulo 2^64. An odd increment and a multiplier one above a multiple of
    // 4 give the full period, so no key repeats, and the fixed start gives the same file on each
    // run.
    key = key * 6364136223846793005ULL + 1442695040888963407ULL;
    text += driver::baseline_key_hex(key);
  }
  std::ofstream(root / "baseline.txt", std::ios::binary) << text;
  std::size_t keys = 0;
  for (auto _ : state) {
    const auto outcome = lsp::baseline_runtime::load_baseline(root, "baseline.txt");
    // std::get throws if the outcome holds anything but a baseline, so a failed load can't be
    // timed as a quick one.
    keys = std::get<lsp::DiagnosticsBaseline>(outcome).keys.size();
    benchmark::DoNotOptimize(keys);
  }
  state.counters["keys"] = static_cast<double>(keys);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_LoadBaseline16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
