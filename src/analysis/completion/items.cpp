/*
 * Gates, orders and de-duplicates completion items while they are collected. A label accepted by
 * CompletionBudget spends one of `remaining`, and a refused one raises `omitted`, which records
 * that the list is not whole. The typed-text test is left to the filter functions, except for
 * ASCII labels in pieces, which are matched here without joining them. The other helpers build
 * sort texts, cut a list and keep one item per label.
 */
#include "analysis/completion/items.hpp"

#include <utility>

#include "analysis/completion/filter.hpp"

namespace qelvok::analysis::completion {

namespace {

bool all_ascii(std::string_view text) noexcept {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

constexpr char lower_byte(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool CompletionBudget::matches(std::string_view label) const {
  return filter::matches_typed(label, filter::typed_for_label(label, typed));
}

bool CompletionBudget::accept(std::string_view label) {
  if (remaining == 0 || !matches(label)) {
    ++omitted;
    return false;
  }
  --remaining;
  return true;
}

bool CompletionBudget::accept_parts(std::initializer_list<std::string_view> pieces) {
  if (remaining == 0) {
    ++omitted;
    return false;
  }
  bool matched = true;
  std::string_view typed = this->typed;
  bool dotted = false;
  for (std::string_view piece : pieces) dotted = dotted || piece.find('.') != std::string_view::npos;
  // The empty label stands for a label without a '.', so the pieces meet only the last link of the
  // typed chain. One dot in a piece keeps the whole word.
  if (!dotted) typed = filter::typed_for_label("", typed);
  if (!typed.empty()) {
    bool ascii = all_ascii(typed);
    for (std::string_view piece : pieces) ascii = ascii && all_ascii(piece);
    if (ascii) {
      // The walk crosses the borders of the pieces as if they were one text.
      std::size_t waiting = 0;
      for (std::string_view piece : pieces) {
        for (const char c : piece) {
          if (waiting < typed.size() && lower_byte(c) == lower_byte(typed[waiting])) ++waiting;
        }
      }
      // With the pieces "culture:" and "roman" and the typed text "ero", the first piece matches
      // 'e' and the second 'r' and 'o', so `waiting` reaches 3 and the label matches.
      matched = waiting == typed.size();
    } else {
      std::string joined;
      for (std::string_view piece : pieces) joined += piece;
      matched = filter::matches_typed(joined, typed);
    }
  }
  if (!matched) {
    ++omitted;
    return false;
  }
  --remaining;
  return true;
}

// Kinds without a case, kStruct among them, sort last with '9'. A builder that wants another place
// passes its own class to class_sort_text.
char sort_class(std::uint32_t item_kind) noexcept {
  switch (item_kind) {
    case kind::kFunction: return '8';
    case kind::kField: return '1';
    case kind::kValue: return '5';
    case kind::kKeyword: return '3';
    case kind::kReference: return '7';
    case kind::kEnumMember: return '4';
    case kind::kConstant: return '6';
    default: return '9';
  }
}

std::string class_sort_text(char sort_class, std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  out += sort_class;
  out += '_';
  out += label;
  return out;
}

namespace builders {

void push_item_once(LabelSet& seen, std::string label, std::uint32_t item_kind, std::optional<std::string> detail,
                    std::optional<std::string> data, std::optional<std::string> insert_text, Items& items) {
  if (!seen.insert(label).second) return;
  CompletionItem item;
  // The sort text must be built before the label is moved away.
  item.sort_text = class_sort_text(sort_class(item_kind), label);
  item.label = std::move(label);
  item.kind = item_kind;
  item.detail = std::move(detail);
  item.insert_text = std::move(insert_text);
  item.data = std::move(data);
  items.push_back(std::move(item));
}

void truncate_items(Items& items, std::size_t max) {
  if (items.size() > max) items.erase(items.begin() + static_cast<std::ptrdiff_t>(max), items.end());
}

// Compacts in place: of the labels a, b, a, c the first two stay, c moves from index 3 to 2, and
// the tail is erased from index 3. The test on `kept` avoids moving an item onto itself.
void dedup_labels(Items& items) {
  LabelSet seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!seen.insert(items[i].label).second) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

}  // namespace builders
}  // namespace qelvok::analysis::completion
