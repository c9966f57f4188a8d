#include "analysis/navigation/document_symbols.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

constexpr std::uint32_t lsp_line(std::uint32_t recorded) noexcept { return recorded == 0 ? 0 : recorded - 1; }

constexpr std::size_t kNoSymbol = std::numeric_limits<std::size_t>::max();

// The texts of string ids, each resolved once per outline and kept in the outline's texts.
class TextCache {
 public:
  TextCache(const string_table::StringTable& table, std::deque<std::string>& texts) : table_(table), texts_(texts) {}

  // The text of an id; none when it does not resolve.
  std::optional<std::string_view> text(string_table::StringId id) {
    if (const auto it = known_.find(id); it != known_.end()) return it->second;
    std::optional<std::string_view> view;
    if (auto resolved = string_table::resolve(table_, id)) view = texts_.emplace_back(std::move(*resolved));
    known_.emplace(id, view);
    return view;
  }

 private:
  const string_table::StringTable& table_;
  std::deque<std::string>& texts_;
  boost::unordered_flat_map<string_table::StringId, std::optional<std::string_view>> known_;
};

// The name a child's value gives, when it gives one.
std::optional<std::string_view> name_value(const parser::Entry& entry, TextCache& texts) {
  std::optional<std::string_view> text;
  if (const auto* token = std::get_if<parser::Token>(&entry.value)) {
    text = texts.text(token->text.exact);
  } else if (const auto* quoted = std::get_if<parser::Quoted>(&entry.value)) {
    text = texts.text(quoted->text.exact);
  }
  if (!text || text->empty()) return std::nullopt;
  if (text->front() == '"' && text->size() > 1 && text->back() == '"') {
    if (text->size() == 2) return std::nullopt;
    return text->substr(1, text->size() - 2);
  }
  return text;
}

// The columns the key takes as written: its resolved text, which keeps the carriage returns of its
// source (a carriage return takes no column), plus the backslash of every escape the parser
// resolved in it (the only bytes its source holds beyond the resolved text).
std::uint32_t written_key_chars(const parser::Entry& entry, std::string_view key) {
  const std::size_t written = entry.key_bytes.end > entry.key_bytes.begin ? entry.key_bytes.end - entry.key_bytes.begin : 0;
  const std::size_t escapes = written > key.size() ? written - key.size() : 0;
  const auto crs = static_cast<std::uint32_t>(std::count(key.begin(), key.end(), '\r'));
  return support::paths::char_count(key) - crs + static_cast<std::uint32_t>(escapes);
}

// The block's name: the value of its first "id" child that gives one, else of its first "name"
// child, else of its first "tag" child.
std::optional<std::string_view> block_name(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                           TextCache& texts) {
  static constexpr std::string_view kCandidates[] = {"id", "name", "tag"};
  std::size_t best = std::size(kCandidates);
  std::optional<std::string_view> name;
  for (const auto& child : children) {
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(child);
    const auto key = texts.text(entry.key.exact);
    if (!key || key->size() > 4) continue;
    std::size_t rank = 0;
    while (rank < best && !support::ascii_iequals(*key, kCandidates[rank])) ++rank;
    if (rank >= best) continue;
    if (auto value = name_value(entry, texts)) {
      name = value;
      best = rank;
      if (best == 0) break;
    }
  }
  return name;
}

// One list of siblings being walked.
struct Level {
  std::span<const parser::ChildRef> children;
  std::size_t next = 0;
  std::size_t parent = kNoSymbol;    // the symbol whose block this is
  std::size_t previous = kNoSymbol;  // the last sibling symbol added on this level
};

}  // namespace

Outline block_outline(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                      const string_table::StringTable& table) {
  Outline out;
  TextCache texts(table, out.texts);
  std::vector<Level> levels{Level{children}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.children.size()) {
      if (level.parent != kNoSymbol) {
        out.symbols[level.parent].descendants = static_cast<std::uint32_t>(out.symbols.size() - level.parent - 1);
      }
      levels.pop_back();
      continue;
    }
    const parser::ChildRef child = level.children[level.next++];
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(child);
    if (!std::holds_alternative<parser::Block>(entry.value)) continue;
    const auto key = texts.text(entry.key.exact);
    if (!key || key->empty()) continue;
    const auto inner = file.block(entry.value);
    OutlineSymbol symbol;
    symbol.name = block_name(inner, file, texts).value_or(*key);
    if (symbol.name != *key) symbol.detail = *key;
    const std::uint32_t line = lsp_line(entry.start.line);
    symbol.range = CharRange{{line, entry.start.column}, {lsp_line(entry.value_end.line), entry.value_end.column}};
    symbol.selection = CharRange{{line, entry.start.column}, {line, entry.start.column + written_key_chars(entry, *key)}};
    if (level.previous != kNoSymbol) {
      OutlineSymbol& earlier = out.symbols[level.previous];
      if (symbol.range.start < earlier.range.end) {
        earlier.range.end = symbol.range.start;
        if (earlier.range.end < earlier.selection.end) earlier.selection.end = earlier.range.end;
      }
    }
    level.previous = out.symbols.size();
    out.symbols.push_back(symbol);
    // `level` is not used past this point: the push may move it.
    levels.push_back(Level{inner, 0, out.symbols.size() - 1});
  }
  return out;
}

}  // namespace qelvok::analysis::navigation
