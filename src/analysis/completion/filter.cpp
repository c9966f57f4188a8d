/*
 * Matches, ranks, sorts and caps completion items against the typed text. matches_typed accepts a
 * label that contains the typed characters in order, not necessarily adjacent, ignoring case;
 * match_rank puts an exact match before a prefix and a prefix before the rest. retain_matching
 * drops what does not match and then sorts, and limit_items either hands a batch through whole or
 * runs that filter and cuts the result. In scope-chain mode an item is compared with the part of
 * the typed text that typed_for_label picks.
 */
#include "analysis/completion/filter.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::completion::filter {

namespace {

// Whether any byte of the text has its high bit set, tested a machine word at a time.
bool has_high_bit(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    // memcpy reads the word without needing an aligned pointer.
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0) return true;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

constexpr unsigned char lower_byte(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = support::unicode::decode_utf8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

const std::string& filter_key(const CompletionItem& item) {
  return item.filter_text ? *item.filter_text : item.label;
}
const std::string& sort_key(const CompletionItem& item) { return item.sort_text ? *item.sort_text : item.label; }

std::string_view typed_for(const CompletionItem& item, std::string_view typed, Chains chains) noexcept {
  return chains == Chains::ScopeChains ? typed_for_label(item.label, typed) : typed;
}

}  // namespace

// Typed "root.own" is compared as "own" with the label owner, but whole with root.owner. After a
// trailing dot the rest is empty, so every undotted label matches.
std::string_view typed_for_label(std::string_view label, std::string_view typed) noexcept {
  if (label.find('.') != std::string_view::npos) return typed;
  const std::size_t dot = typed.rfind('.');
  return dot == std::string_view::npos ? typed : typed.substr(dot + 1);
}

bool matches_typed(std::string_view label, std::string_view typed) {
  if (typed.empty()) return true;
  if (!has_high_bit(typed)) {
    // ASCII typed text: one walk over the label's bytes. A non-ASCII byte met before the match is
    // complete may lower to ASCII letters, so the Unicode walk decides from there.
    std::size_t waiting = 0;
    unsigned char want = lower_byte(static_cast<unsigned char>(typed[0]));
    bool ascii = true;
    for (const char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) {
        ascii = false;
        break;
      }
      if (lower_byte(c) == want) {
        // Typed "agd" matches add_gold: a, then g, then the last d. The return must precede the
        // next read, which would run past typed.
        if (++waiting == typed.size()) return true;
        want = lower_byte(static_cast<unsigned char>(typed[waiting]));
      }
    }
    if (ascii) return false;
  }
  const std::u32string lowered_label = code_points(support::unicode::to_lower(label));
  const std::u32string lowered_typed = code_points(support::unicode::to_lower(typed));
  std::size_t waiting = 0;
  for (const char32_t c : lowered_label) {
    if (waiting < lowered_typed.size() && c == lowered_typed[waiting]) ++waiting;
  }
  return waiting == lowered_typed.size();
}

std::uint8_t match_rank(std::string_view text, std::string_view typed) {
  if (text.size() == typed.size() && support::ascii_iequals(text, typed)) return 0;
  // The strict size test keeps text[typed.size()] in range, and the byte there must not continue a
  // UTF-8 character, so a prefix ends on a character boundary.
  if (typed.size() < text.size() && (static_cast<unsigned char>(text[typed.size()]) & 0xC0) != 0x80 &&
      support::ascii_istarts_with(text, typed))
    return 1;
  return 2;
}

void sort_by_match(Items& items, std::string_view typed, Chains chains) {
  // Items equal in rank and sort key keep the order they came in.
  std::stable_sort(items.begin(), items.end(), [typed, chains](const CompletionItem& a, const CompletionItem& b) {
    if (!typed.empty()) {
      const std::uint8_t ra = match_rank(filter_key(a), typed_for(a, typed, chains));
      const std::uint8_t rb = match_rank(filter_key(b), typed_for(b, typed, chains));
      if (ra != rb) return ra < rb;
    }
    return sort_key(a) < sort_key(b);
  });
}

Items retain_matching(Items items, std::string_view typed, Chains chains) {
  if (!typed.empty()) {
    std::erase_if(items, [typed, chains](const CompletionItem& item) {
      return !matches_typed(filter_key(item), typed_for(item, typed, chains));
    });
  }
  if (items.size() > 1) sort_by_match(items, typed, chains);
  return items;
}

Limited limit_items(CompletionBatch batch, std::string_view typed, bool no_parse_errors, bool tree_current,
                    std::uint64_t complete_max, std::uint64_t cap) {
  Limited out;
  // All four conditions must hold; with complete_max 500, a batch of 501 is filtered. A batch with
  // omissions already lacks candidates, so it cannot count as complete.
  if (no_parse_errors && tree_current && batch.omitted == 0 && batch.items.size() <= complete_max) {
    out.items = std::move(batch.items);
    out.strategy = "complete";
    return out;
  }
  out.items = retain_matching(std::move(batch.items), typed, Chains::ScopeChains);
  // Cutting after the sort drops the weakest matches, and taking the minimum in 64 bits keeps a
  // large cap from being narrowed.
  builders::truncate_items(out.items, static_cast<std::size_t>(std::min<std::uint64_t>(cap, out.items.size())));
  out.incomplete = true;
  out.strategy = "filtered";
  return out;
}

}  // namespace qelvok::analysis::completion::filter
