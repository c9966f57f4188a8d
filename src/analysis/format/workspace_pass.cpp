#include "analysis/format/workspace_pass.hpp"

#include <utility>
#include <variant>

#include "parser/parser.hpp"

namespace qelvok::analysis::format {

std::optional<WorkspaceFormatOutcome> format_files(std::vector<std::string> targets, EditSnapshots snapshots,
                                                   const parser::FormatOptions& options, std::uint64_t max_bytes,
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
    const parser::ParsedFile tree = parser::parse_string(*text, table);
    // A text that does not parse is refused below, an unclosed quote told as before.
    const bool clean = tree.errors.empty() && !tree.unclosed_quote_line;
    if (clean && top_level_holds_words(tree)) {
      ++outcome.not_scripts;
      continue;
    }
    auto result = parser::format::format_parsed_text(*text, tree, table, options);
    if (const auto* failure = std::get_if<parser::ParseFailure>(&result)) {
      if (failure->kind == parser::ParseFailure::Kind::UnclosedQuote) {
        const auto path = to_path != nullptr ? to_path(uri) : uri;
        outcome.unclosed.push_back(path + ": " + parser::display_parse_failure(*failure));
      } else {
        ++outcome.skipped;
      }
      continue;
    }
    auto& formatted = std::get<std::string>(result);
    if (max_bytes != 0 && formatted.size() > max_bytes && formatted != *text) {
      const auto path = to_path != nullptr ? to_path(uri) : uri;
      outcome.oversized.push_back(path + ": formatted it would be " + std::to_string(formatted.size()) +
                                  " bytes, over the " + std::to_string(max_bytes) +
                                  "-byte limit of a listed script file");
      continue;
    }
    auto edits = parser::format::whole_document_edit(*text, std::move(formatted));
    if (edits.empty()) continue;
    outcome.formatted.push_back(FormattedFile{std::move(uri), text, std::move(edits)});
  }
  outcome.snapshots = std::move(snapshots);
  return outcome;
}

std::string skipped_suffix(std::uint64_t skipped, std::uint64_t unclosed, std::uint64_t not_scripts,
                           std::uint64_t oversized) {
  std::string out;
  if (skipped != 0) out += "; skipped " + std::to_string(skipped) + " (parse errors)";
  if (unclosed != 0) out += "; skipped " + std::to_string(unclosed) + " (unclosed quotes, listed in the output)";
  if (not_scripts != 0) out += "; skipped " + std::to_string(not_scripts) + " (not game scripts)";
  if (oversized != 0) {
    out += "; skipped " + std::to_string(oversized) + " (over the size limit once formatted, listed in the output)";
  }
  return out;
}

bool top_level_holds_words(const parser::ParsedFile& tree) {
  for (const parser::ChildRef child : tree.children) {
    if (child.kind != parser::ChildKind::BareValue) continue;
    if (!std::holds_alternative<parser::Block>(tree.bare_value(child).value)) return true;
  }
  return false;
}

parser::FormatOptions request_options(const parser::FormatOptions& settings, std::uint32_t tab_size,
                                      bool insert_spaces) {
  parser::FormatOptions out = settings;
  out.indent_size = parser::clamp_indent_size(tab_size);
  out.indent_style = insert_spaces ? parser::IndentStyle::Spaces : parser::IndentStyle::Tab;
  return out;
}

}  // namespace qelvok::analysis::format
