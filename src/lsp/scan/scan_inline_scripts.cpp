// The scan's inline-script registry: every scanned file under "common/inline_scripts/" under its
// name, with the tree the scan parsed when the file provably did not change since, the editor's
// text for an open script, and a fresh parse otherwise.
#include <mutex>

#include "file_manager/text_file.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/core/state.hpp"
#include "parser/parser.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

SharedTree parse_tree(std::string_view text, const string_table::StringTable& strings) {
  return std::make_shared<const parser::ParsedFile>(parser::parse_string_without_comments(text, strings));
}

}  // namespace

validation::InlineScriptRegistry collect_inline_scripts(ServerHandle& handle, const ScanRun& run) {
  ServerState& state = *handle.state;
  validation::InlineScriptRegistry registry;
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    const auto& entry = run.entries[i];
    const std::string& relative = run.relatives[i];
    if (!validation::inline_script::script_name_from_path(relative)) continue;
    SharedText open_text;
    {
      std::lock_guard lock(state.document_store_mutex);
      open_text = state.document_store.open_document_text(entry.uri);
    }
    if (open_text) {
      validation::inline_script::register_script(registry, relative, parse_tree(*open_text, state.strings));
      continue;
    }
    const SharedTree scanned = i < run.trees.size() ? run.trees[i] : nullptr;
    const auto hash = i < run.text_hashes.size() ? run.text_hashes[i] : std::nullopt;
    auto read = file_manager::read_text_file_capped(entry.path, analysis::scan::kReadCap);
    if (!read) {
      QELVOK_WARN(kTarget, "scan: skipping unreadable inline script", {"path", file_manager::display_path(entry.path)},
                  {"error", read.error().fmt()});
      continue;
    }
    const std::string& text = read.value().text;
    if (scanned && hash && support::fnv1a64(text) == *hash) {
      validation::inline_script::register_script(registry, relative, scanned);
    } else {
      validation::inline_script::register_script(registry, relative, parse_tree(text, state.strings));
    }
  }
  return registry;
}

}  // namespace qelvok::lsp::scan::workspace
