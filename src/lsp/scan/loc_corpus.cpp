#include "lsp/scan/loc_corpus.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qelvok::lsp::scan::loc {

std::uint64_t key_mask(std::string_view text) noexcept {
  std::uint64_t mask = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return ~std::uint64_t{0};
    const unsigned upper = (byte >= 'A' && byte <= 'Z') ? 32u : 0u;
    mask |= std::uint64_t{1} << ((byte & 0x3Fu) + upper);
  }
  return mask;
}

namespace {

// A key being sorted: up to eight of its bytes from the current depth, read big-endian and
// zero-padded, and how many bytes it has from that depth (capped at 9, "more than the eight").
// Two keys equal before the depth compare as (chunk, rest) exactly as their texts compare: the
// padding only ties with real zero bytes, and then the shorter key, a prefix, has the smaller
// rest. Equal chunks with rest 9 on both sides are settled eight bytes deeper.
struct SortItem {
  std::uint64_t chunk = 0;
  std::uint32_t rest = 0;
  std::uint32_t key = 0;  // position in the key list
};

constexpr std::uint32_t kMore = 9;

void load_chunk(SortItem& item, std::string_view text, std::size_t depth) noexcept {
  const std::size_t left = text.size() > depth ? text.size() - depth : 0;
  unsigned char bytes[8] = {};
  if (left > 0) std::memcpy(bytes, text.data() + depth, std::min<std::size_t>(left, 8));
  std::uint64_t chunk = 0;
  for (const unsigned char byte : bytes) chunk = (chunk << 8) | byte;
  item.chunk = chunk;
  item.rest = static_cast<std::uint32_t>(std::min<std::size_t>(left, kMore));
}

bool chunk_less(const SortItem& a, const SortItem& b) noexcept {
  return a.chunk != b.chunk ? a.chunk < b.chunk : a.rest < b.rest;
}

// Sorts the keys in byte order, eight bytes per round: each round compares small fixed-size
// items in one block instead of following a pointer to each key's text per comparison.
void sort_keys(std::vector<std::string_view>& texts) {
  if (texts.size() > std::numeric_limits<std::uint32_t>::max()) {
    std::sort(texts.begin(), texts.end());
    return;
  }
  std::vector<SortItem> items(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    items[i].key = static_cast<std::uint32_t>(i);
    load_chunk(items[i], texts[i], 0);
  }
  struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
  };
  std::vector<Range> pending{{0, items.size(), 0}};
  while (!pending.empty()) {
    const Range range = pending.back();
    pending.pop_back();
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(range.begin);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(range.end);
    std::sort(first, last, chunk_less);
    for (std::size_t at = range.begin; at < range.end;) {
      std::size_t run = at + 1;
      while (run < range.end && items[run].chunk == items[at].chunk && items[run].rest == items[at].rest) ++run;
      if (run - at > 1 && items[at].rest == kMore) {
        const std::size_t depth = range.depth + 8;
        for (std::size_t i = at; i < run; ++i) load_chunk(items[i], texts[items[i].key], depth);
        pending.push_back(Range{at, run, depth});
      }
      at = run;
    }
  }
  std::vector<std::string_view> sorted;
  sorted.reserve(texts.size());
  for (const SortItem& item : items) sorted.push_back(texts[item.key]);
  texts = std::move(sorted);
}

}  // namespace

std::shared_ptr<const LocKeyCorpus> build_loc_key_corpus(const localization::KeySet& keys) {
  std::vector<std::string_view> texts;
  texts.reserve(std::max<std::size_t>(keys.size(), 4));
  std::size_t total = 0;
  for (const auto& key : keys) {
    texts.push_back(key.view());
    total += key.size();
  }
  sort_keys(texts);
  const auto last = std::unique(texts.begin(), texts.end());
  for (auto it = last; it != texts.end(); ++it) total -= it->size();
  texts.erase(last, texts.end());

  auto corpus = std::make_shared<LocKeyCorpus>();
  corpus->bytes.resize(total);
  corpus->offsets.reserve(texts.size() + 1);
  corpus->masks.reserve(texts.size());
  std::size_t at = 0;
  for (const std::string_view text : texts) {
    corpus->offsets.push_back(at);
    corpus->masks.push_back(key_mask(text));
    if (!text.empty()) std::memcpy(corpus->bytes.data() + at, text.data(), text.size());
    at += text.size();
  }
  corpus->offsets.push_back(at);
  return corpus;
}

}  // namespace qelvok::lsp::scan::loc
