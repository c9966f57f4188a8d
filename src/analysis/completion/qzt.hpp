#pragma once
// Completion inside rules files: the vocabulary of the rules language as snippets, chosen by a
// light scan of the text before the cursor (no parse, so a half-written file works).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/completion/items.hpp"

namespace qelvok::analysis::completion::qzt {

struct SnippetRow {
  std::string_view label;
  std::string_view insert_text;
};

struct SnippetGroup {
  std::span<const SnippetRow> rows;
  std::uint32_t item_kind = kind::kProperty;
  std::string_view detail;
};

// The twelve groups.
namespace groups {
extern const SnippetGroup kRuleOption;
extern const SnippetGroup kRuleConstruct;
extern const SnippetGroup kTypeConstruct;
extern const SnippetGroup kTypeOption;
extern const SnippetGroup kSubtypeOption;
extern const SnippetGroup kEnumConstruct;
extern const SnippetGroup kComplexEnumOption;
extern const SnippetGroup kValueConstruct;
extern const SnippetGroup kLinkOption;
extern const SnippetGroup kScopeOption;
extern const SnippetGroup kModifierCategoryOption;
extern const SnippetGroup kFieldType;
}  // namespace groups

// The items of one group, in row order.
Items snippet_items(const SnippetGroup& group);

// The keys of the blocks that enclose the end of the text, outermost first (the empty text for a
// block opened without a key).
std::vector<std::string> enclosing_keys(std::string_view text_before_cursor);

// The items offered at the cursor, filtered by the typed word, each with its text edit.
Items rules_file_items(std::string_view text, std::uint32_t line, std::uint32_t character, std::string_view encoding);

}  // namespace qelvok::analysis::completion::qzt
