#include "analysis/format/workspace_pass.hpp"

#include <utility>
#include <variant>

namespace qelvok::analysis::format {

std::optional<WorkspaceFormatOutcome> format_files(std::vector<std::string> targets, EditSnapshots snapshots,
                                                   const parser::FormatOptions& options,
                                                   const string_table::StringTable& table,
                                                   const std::atomic<bool>* cancel,
                                                   support::paths::UriToPathFn to_path) {
  WorkspaceFormatOutcome outcome;
  for (auto& uri : targets) {
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return std::nullopt;
    const auto found = snapshots.find(uri);
    if (found == snapshots.end() || !found->second.text) {
      ++outcome.skipped;
      continue;
    }
    const auto& text = found->second.text;
    auto result = parser::format::format_text(*text, table, options);
    if (const auto* failure = std::get_if<parser::ParseFailure>(&result)) {
      if (failure->kind == parser::ParseFailure::Kind::UnclosedQuote) {
        const auto path = to_path != nullptr ? to_path(uri) : uri;
        outcome.unclosed.push_back(path + ": " + parser::display_parse_failure(*failure));
      } else {
        ++outcome.skipped;
      }
      continue;
    }
    auto edits = parser::format::whole_document_edit(*text, std::get<std::string>(std::move(result)));
    if (edits.empty()) continue;
    outcome.formatted.push_back(FormattedFile{std::move(uri), text, std::move(edits)});
  }
  outcome.snapshots = std::move(snapshots);
  return outcome;
}

std::string skipped_suffix(std::uint64_t skipped, std::uint64_t unclosed) {
  std::string out;
  if (skipped != 0) out += "; skipped " + std::to_string(skipped) + " (parse errors)";
  if (unclosed != 0) out += "; skipped " + std::to_string(unclosed) + " (unclosed quotes, listed in the output)";
  return out;
}

parser::FormatOptions request_options(const parser::FormatOptions& settings, std::uint32_t tab_size,
                                      bool insert_spaces) {
  parser::FormatOptions out = settings;
  out.indent_size = parser::clamp_indent_size(tab_size);
  out.indent_style = insert_spaces ? parser::IndentStyle::Spaces : parser::IndentStyle::Tab;
  return out;
}

}  // namespace qelvok::analysis::format
