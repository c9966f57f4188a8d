/*
 * Takes bracketed rule keys apart, reports top-level alias keys of the wrong shape, and words the
 * message about single aliases left unexpanded. Checking a key has two stages: a loose prefix test
 * picks the grammar, then the strict parser either accepts the key or causes a finding. The
 * parsers return views into the caller's key, which must outlive them.
 */
#include "rules/aliases.hpp"

#include "rules/convert.hpp"

namespace qelvok::rules {

namespace {

bool prefixed_key(std::string_view key, std::string_view prefix) {
  if (key.substr(0, prefix.size()) != prefix) return false;
  if (key.size() == prefix.size()) return true;
  const char next = key[prefix.size()];
  // `alias]x` is therefore claimed as an alias key and reported as malformed, while `aliases`
  // stays an ordinary key.
  return next == '[' || next == ']';
}

}  // namespace

std::optional<std::string_view> parse_bracket_key(std::string_view key, std::string_view prefix) {
  const std::size_t open_len = prefix.size() + 1;
  // This must come before the indexing below, and it also refuses empty brackets: `alias[]` has 7
  // characters and open_len + 1 is 7.
  if (key.size() <= open_len + 1) return std::nullopt;
  if (key.substr(0, prefix.size()) != prefix || key[prefix.size()] != '[' || key.back() != ']') {
    return std::nullopt;
  }
  const std::string_view inner = key.substr(open_len, key.size() - open_len - 1);
  int depth = 0;
  for (char c : inner) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A closing bracket with none open fails at once. In `alias[a]b[c]` the inner text `a]b[c`
      // has equal counts, so the final depth alone would not reveal it.
      if (depth == 0) return std::nullopt;
      --depth;
    }
  }
  if (depth != 0) return std::nullopt;
  return inner;
}

std::optional<std::pair<std::string_view, std::string_view>> parse_alias_key(
    std::string_view key) {
  const auto inner = parse_bracket_key(key, "alias");
  if (!inner) return std::nullopt;
  const std::size_t colon = inner->find(':');
  // Both `:x` and `x:` are refused. Later colons stay in the name: `a:b:c` gives `a` and `b:c`.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == inner->size()) {
    return std::nullopt;
  }
  return std::pair{inner->substr(0, colon), inner->substr(colon + 1)};
}

std::optional<std::string_view> parse_single_alias_key(std::string_view key) {
  return parse_bracket_key(key, "single_alias");
}

bool is_alias_key(std::string_view key) { return prefixed_key(key, "alias"); }
bool is_single_alias_key(std::string_view key) { return prefixed_key(key, "single_alias"); }

std::vector<AliasKeyFinding> check_alias_keys(const parser::ParsedFile& file,
                                              const string_table::StringTable& table) {
  std::vector<AliasKeyFinding> out;
  for (const parser::ChildRef ref : file.children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    const std::string key = key_text(e, table);
    if (key.empty()) continue;
    std::string_view form;
    if (is_alias_key(key)) {
      if (parse_alias_key(key)) continue;
      form = "alias[category:name]";
    } else if (is_single_alias_key(key)) {
      if (parse_single_alias_key(key)) continue;
      form = "single_alias[name]";
    } else {
      // Keys outside both families are not this check's concern and pass without a finding.
      continue;
    }
    std::string message = "Malformed alias directive `";
    message += key;
    message += "`; expected `";
    message += form;
    message += "` with nonempty names";
    out.push_back({std::move(message), e.start.line, e.start.column});
  }
  return out;
}

std::pair<std::string, std::string> single_alias_report_line(std::string_view name,
                                                             UnexpandedReason reason,
                                                             std::uint64_t count,
                                                             std::uint64_t node_budget) {
  std::string why;
  // Only the NodeBudget text uses `node_budget`; for the other reasons its value has no effect.
  switch (reason) {
    case UnexpandedReason::Cycle: why = "is part of a reference cycle"; break;
    case UnexpandedReason::ChainLimit:
      why = "nests deeper than the " + std::to_string(kSingleAliasChainLimit) +
            "-level chain limit";
      break;
    case UnexpandedReason::NodeBudget:
      why = "would take the rules past the " + std::to_string(node_budget) +
            "-node expansion budget";
      break;
  }
  std::string message = "single_alias[";
  message += name;
  message += "] ";
  message += why;
  message += "; ";
  message += std::to_string(count);
  message += " reference(s) left unexpanded";
  return {std::string(name), std::move(message)};
}

}  // namespace qelvok::rules
