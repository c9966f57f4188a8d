#pragma once
// Completion items as the builders fill them, the budget every candidate builder call shares,
// and the one-item-per-label push.
//
// An item is a plain record: the language-server edge turns it into its protocol form. Only the
// fields completion ever sets exist here; an absent optional is an absent member.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/edit_range.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::completion {

// Completion item kinds (the editor's numbers).
namespace kind {
inline constexpr std::uint32_t kText = 1;
inline constexpr std::uint32_t kFunction = 3;
inline constexpr std::uint32_t kField = 5;
inline constexpr std::uint32_t kVariable = 6;
inline constexpr std::uint32_t kValue = 12;
inline constexpr std::uint32_t kKeyword = 14;
inline constexpr std::uint32_t kFile = 17;
inline constexpr std::uint32_t kReference = 18;
inline constexpr std::uint32_t kEnumMember = 20;
inline constexpr std::uint32_t kConstant = 21;
inline constexpr std::uint32_t kStruct = 22;
inline constexpr std::uint32_t kProperty = 10;
inline constexpr std::uint32_t kTypeParameter = 25;
}  // namespace kind

using EditRange = analysis::EditRange;

struct TextEdit {
  EditRange range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

struct CompletionItem {
  std::string label;
  std::uint32_t kind = kind::kText;
  std::optional<std::string> detail;
  std::optional<std::string> sort_text;
  std::optional<std::string> filter_text;
  std::optional<std::string> insert_text;
  bool snippet = false;                     // insert text format: snippet rather than plain text
  std::optional<std::string> data;          // a resolve key's text form
  std::optional<TextEdit> text_edit;
  std::optional<std::string> label_description;  // label details: the description
  std::optional<std::string> documentation;      // plain text
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

using Items = std::vector<CompletionItem>;

// What a builder call returns: the items and how many candidates its budget or the typed text
// left out.
struct CompletionBatch {
  Items items;
  std::uint64_t omitted = 0;
};

// Accepted candidates per builder call.
inline constexpr std::uint64_t kCandidateBudget = 4000;

// The gate of the candidates whose number grows with the workspace: each accepted candidate
// spends one of `remaining`; one that does not match the typed text, or comes after the budget
// is spent, only counts in `omitted`. The typed text is the word of a script, read as a scope
// chain: a label without a '.' meets only what follows the word's last '.'.
struct CompletionBudget {
  std::string_view typed;
  std::uint64_t remaining = kCandidateBudget;
  std::uint64_t omitted = 0;

  // Whether the label matches the typed text; spends and counts nothing.
  bool matches(std::string_view label) const;
  bool accept(std::string_view label);
  // The same for a label made of pieces not joined yet.
  bool accept_parts(std::initializer_list<std::string_view> pieces);
};

// The class digit that orders an item kind in the editor's list.
char sort_class(std::uint32_t item_kind) noexcept;

// "{class}_{label}".
std::string class_sort_text(char sort_class, std::string_view label);

using LabelSet = support::TextSet;

namespace builders {

// Appends an item unless its label was added before (the first item of a label wins).
void push_item_once(LabelSet& seen, std::string label, std::uint32_t item_kind, std::optional<std::string> detail,
                    std::optional<std::string> data, std::optional<std::string> insert_text, Items& items);

// Drops the items from index `max` on.
void truncate_items(Items& items, std::size_t max);

// Keeps the first item of every label, in order.
void dedup_labels(Items& items);

}  // namespace builders
}  // namespace qelvok::analysis::completion
