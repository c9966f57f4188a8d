#pragma once
// The diagnostics baseline while the server runs: reloading it when the "diagnosticsBaseline"
// setting, the workspace folders or the file itself change; computing the baseline keys of a
// document's diagnostics before they are published; the "diagnosticsBaselineStatus" notification
// ({"suppressed": N}); and the two blocking steps of a capture (writing the new file next to the
// target, then moving it over the target).
//
// Lock order: the document-sync lock, then the publication lock (as publishing takes them).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "jsonrpc/client.hpp"
#include "lsp/baseline/baseline_types.hpp"
#include "lsp/protocol/diagnostics.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}

namespace qelvok::lsp::baseline_runtime {

// Resolves and loads the baseline named by `setting` against the first workspace folder (on the
// blocking pool) and installs it unless it equals the one in force. An applied change moves the
// epoch, clears every suppressed count, marks a running capture stale, sends
// "diagnosticsBaselineStatus" {"suppressed": 0} and, for a failed load, one window/showMessage
// warning with the error's text. Returns whether a change was applied; callers revalidate then.
rt::Task<bool> reload(std::shared_ptr<ServerHandle> handle, std::string setting);

// The baseline keys of a list of diagnostics about to be published for `uri`, computed from the
// document's text (the open document's when it is open at `version`, else the file read from
// disk) when a capture runs or a baseline with keys is loaded. No keys when the text is not the
// one validated (`expected_hash`), the document cannot be authorised, or no root is set.
rt::Task<DocumentBaselineKeys> apply_to_document(std::optional<std::uint64_t> expected_hash,
                                                 std::optional<std::int32_t> version,
                                                 std::shared_ptr<ServerState> state, std::string uri,
                                                 const std::vector<protocol::Diagnostic>& diagnostics);

// Sends "diagnosticsBaselineStatus" with `params` and waits until it is written. Before the
// initialize answer the framework drops it; a failed send is logged by the framework. Never
// fails.
rt::Task<void> notify_baseline_status(jsonrpc::Client client, boost::json::value params);

// "diagnosticsBaselineStatus" with the publication state's current suppressed total, for a caller
// that recorded many documents' counts without publishing them (a workspace scan) and tells the
// editor once.
rt::Task<void> notify_suppressed_total(jsonrpc::Client client, std::shared_ptr<ServerState> state);

// The capture's temporary file, removed when the guard is dropped (nothing is left after a
// successful commit).
class CaptureGuard {
 public:
  CaptureGuard(std::filesystem::path temporary, std::filesystem::path target);
  CaptureGuard(CaptureGuard&& other) noexcept;
  // Removes this guard's own temporary file first, then takes over the other's.
  CaptureGuard& operator=(CaptureGuard&& other) noexcept;
  CaptureGuard(const CaptureGuard&) = delete;
  ~CaptureGuard();
  const std::filesystem::path& temporary() const noexcept { return temporary_; }
  const std::filesystem::path& target() const noexcept { return target_; }

 private:
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  bool armed_ = true;
};

// One document whose diagnostics went into a capture: its text must still be the one keyed.
struct SourceSnapshot {
  std::string uri;
  std::filesystem::path source_path;
  std::optional<std::int32_t> version;  // present: keyed from the open document
  std::uint64_t text_hash = 0;
};

// Blocking. Verifies every snapshot against the open documents or the file on disk, authorises
// `target` (the resolved baseline target) inside the canonical `root`, creates its missing parent directories and writes
// `file_text` to ".qelvok-baseline-{pid}.tmp" beside it (created exclusively, flushed to stable
// storage). The error texts are the user's: "{} changed during capture; retry", "Could not verify
// {}", an access refusal's reason, "Baseline has no parent directory" or the system's error text.
std::variant<CaptureGuard, std::string> write_capture(ServerState& state, const std::vector<SourceSnapshot>& snapshots,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& target,
                                                      const std::string& file_text);

// Blocking. Re-authorises the target inside its parent directory and moves the temporary file
// over it atomically; "Baseline target changed during capture" when the target was replaced or
// moved meanwhile. Any failure removes the temporary file; the old baseline stays as it was.
std::optional<std::string> commit_capture(CaptureGuard guard);

// The baseline file text of a capture: the distinct text keys sorted, joined by line feeds, no
// trailing line feed.
std::string capture_file_text(const TextMap<CaptureRecord>& records);

}  // namespace qelvok::lsp::baseline_runtime
