#include "lsp/loc_state/loc_corpus.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "support/parallel.hpp"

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

// Asks the system to back the buffer's capacity with huge pages where it can (Linux with
// transparent huge pages on request): the first write to fresh memory then costs one page fault
// per 2 MiB instead of one per 4 KiB, a large part of building a corpus of a million keys. Only
// whole 2 MiB blocks inside the buffer are advised, and only before anything is written to them;
// a refusal changes nothing.
template <class T>
void prefer_huge_pages(const std::vector<T>& buffer) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t end = begin + buffer.capacity() * sizeof(T);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = end & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

// A key being sorted: sixteen of its bytes from the current depth, read big-endian and
// zero-padded (`high`, then `low`), where its text is, its length, and how many bytes it has
// from the depth (capped at 17, "more than the sixteen"). Two keys equal before the depth
// compare as (high, low, rest) exactly as their texts compare: the padding only ties with real
// zero bytes, and then the shorter key, a prefix, has the smaller rest. Equal items with rest 17
// on both sides are settled sixteen bytes deeper. A key of at most sixteen bytes is whole in its
// item, so its text is read once.
struct SortItem {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  const char* text = nullptr;
  std::uint32_t length_rest = 0;  // length << kRestBits | rest
};

// Where the keys are: the elements of the set, in its order.
using KeyRefs = std::vector<const localization::SharedKey*>;

constexpr std::size_t kChunk = 16;
constexpr std::uint32_t kMore = kChunk + 1;
constexpr unsigned kRestBits = 5;
constexpr std::uint32_t kRestMask = (1u << kRestBits) - 1;
constexpr std::size_t kMaxLength = (std::size_t{1} << (32 - kRestBits)) - 1;

std::uint64_t big_endian(const unsigned char* bytes) noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::size_t length_of(const SortItem& item) noexcept { return item.length_rest >> kRestBits; }
std::uint32_t rest_of(const SortItem& item) noexcept { return item.length_rest & kRestMask; }
std::string_view text_of(const SortItem& item) noexcept { return std::string_view(item.text, length_of(item)); }

// Fills the item's bytes and rest for `depth` from the key's text.
void load_chunk(SortItem& item, std::string_view text, std::size_t depth) noexcept {
  const std::size_t left = text.size() > depth ? text.size() - depth : 0;
  unsigned char bytes[kChunk] = {};
  if (left > 0) std::memcpy(bytes, text.data() + depth, std::min(left, kChunk));
  item.high = big_endian(bytes);
  item.low = big_endian(bytes + 8);
  item.length_rest = static_cast<std::uint32_t>(text.size() << kRestBits) |
                     static_cast<std::uint32_t>(std::min<std::size_t>(left, kMore));
}

SortItem first_item(const KeyRefs& refs, std::size_t i) noexcept {
  SortItem item;
  const std::string_view text = refs[i]->view();
  item.text = text.data();
  load_chunk(item, text, 0);
  return item;
}

// A function object rather than a function pointer, so that the sort inlines the comparison.
struct ItemLess {
  bool operator()(const SortItem& a, const SortItem& b) const noexcept {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return rest_of(a) < rest_of(b);
  }
};

bool same_chunk(const SortItem& a, const SortItem& b) noexcept {
  return a.high == b.high && a.low == b.low && rest_of(a) == rest_of(b);
}

// Sorts items [begin, end) in byte order of their keys, sixteen bytes per round.
void sort_items(std::vector<SortItem>& items, std::size_t begin, std::size_t end) {
  struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
  };
  std::vector<Range> pending{{begin, end, 0}};
  while (!pending.empty()) {
    const Range range = pending.back();
    pending.pop_back();
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(range.begin);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(range.end);
    std::sort(first, last, ItemLess{});
    for (std::size_t at = range.begin; at < range.end;) {
      std::size_t run = at + 1;
      while (run < range.end && same_chunk(items[run], items[at])) ++run;
      if (run - at > 1 && rest_of(items[at]) == kMore) {
        const std::size_t depth = range.depth + kChunk;
        for (std::size_t i = at; i < run; ++i) load_chunk(items[i], text_of(items[i]), depth);
        pending.push_back(Range{at, run, depth});
      }
      at = run;
    }
  }
}

// Keys per block of the parallel steps, and the most buckets the sort splits the keys into.
constexpr std::size_t kBlock = 16384;
constexpr std::size_t kBuckets = 64;

std::size_t block_count(std::size_t size) noexcept { return (size + kBlock - 1) / kBlock; }
std::size_t block_end(std::size_t block, std::size_t size) noexcept { return std::min(size, (block + 1) * kBlock); }

// The items of the keys in byte order of the keys. Large lists are split into buckets by
// sampled splitters (keys equal on their first sixteen bytes and rest share a bucket), which
// are filled and sorted in parallel. Each key's text is read where its item is made, so that
// the scattered reads share the processors; only keys longer than sixteen bytes are read again
// (by deeper rounds and for their copy into the corpus).
// Returns nothing when a key is too long for its length to be packed in an item.
std::optional<std::vector<SortItem>> sorted_items(const KeyRefs& refs) {
  std::vector<SortItem> items;
  if (refs.size() < 4 * kBlock) {
    items.resize(refs.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
      if (refs[i]->size() > kMaxLength) return std::nullopt;
      items[i] = first_item(refs, i);
    }
    sort_items(items, 0, items.size());
    return items;
  }
  std::vector<SortItem> sample;
  const std::size_t wanted = kBuckets * 16;
  for (std::size_t i = 0; i < wanted; ++i) sample.push_back(first_item(refs, i * refs.size() / wanted));
  std::sort(sample.begin(), sample.end(), ItemLess{});
  std::vector<SortItem> splitters;
  for (std::size_t b = 1; b < kBuckets; ++b) {
    const SortItem& candidate = sample[b * sample.size() / kBuckets];
    if (splitters.empty() || ItemLess{}(splitters.back(), candidate)) splitters.push_back(candidate);
  }
  const std::size_t buckets = splitters.size() + 1;
  const auto bucket_of = [&](const SortItem& item) {
    return static_cast<std::size_t>(std::upper_bound(splitters.begin(), splitters.end(), item, ItemLess{}) -
                                    splitters.begin());
  };

  // Each block counts its keys per bucket; the counts give every (bucket, block) its start.
  const std::size_t blocks = block_count(refs.size());
  std::vector<std::size_t> counts(blocks * buckets, 0);
  std::atomic<bool> too_long{false};
  support::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
    std::size_t* count = counts.data() + block * buckets;
    for (std::size_t i = block * kBlock; i < block_end(block, refs.size()); ++i) {
      if (refs[i]->size() > kMaxLength) too_long.store(true, std::memory_order_relaxed);
      ++count[bucket_of(first_item(refs, i))];
    }
  });
  if (too_long.load()) return std::nullopt;
  std::vector<std::size_t> bucket_starts(buckets + 1, 0);
  std::vector<std::size_t> next(blocks * buckets, 0);
  std::size_t total = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    bucket_starts[bucket] = total;
    for (std::size_t block = 0; block < blocks; ++block) {
      next[block * buckets + bucket] = total;
      total += counts[block * buckets + bucket];
    }
  }
  bucket_starts[buckets] = total;
  items.reserve(refs.size());
  prefer_huge_pages(items);
  items.resize(refs.size());
  support::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
    std::size_t* slot = next.data() + block * buckets;
    for (std::size_t i = block * kBlock; i < block_end(block, refs.size()); ++i) {
      const SortItem item = first_item(refs, i);
      items[slot[bucket_of(item)]++] = item;
    }
  });
  support::parallel_for(std::size_t{0}, buckets, [&](std::size_t bucket) {
    sort_items(items, bucket_starts[bucket], bucket_starts[bucket + 1]);
  });
  return items;
}

// The corpus of keys too long for the packed items: sorted views.
std::shared_ptr<LocKeyCorpus> corpus_by_views(const KeyRefs& refs) {
  std::vector<std::string_view> texts;
  texts.reserve(refs.size());
  for (const auto* key : refs) texts.push_back(key->view());
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  auto corpus = std::make_shared<LocKeyCorpus>();
  corpus->offsets.reserve(texts.size() + 1);
  corpus->masks.reserve(texts.size());
  corpus->offsets.push_back(0);
  for (const std::string_view text : texts) {
    corpus->bytes.insert(corpus->bytes.end(), text.begin(), text.end());
    corpus->offsets.push_back(corpus->bytes.size());
    corpus->masks.push_back(key_mask(text));
  }
  return corpus;
}

// Whether two items adjacent in sorted order hold the same text.
bool same_text(const SortItem& a, const SortItem& b) noexcept {
  if (length_of(a) != length_of(b) || a.high != b.high || a.low != b.low) return false;
  return length_of(a) <= kChunk || text_of(a) == text_of(b);
}

}  // namespace

std::shared_ptr<const LocKeyCorpus> build_loc_key_corpus(const localization::KeySet& keys) {
  // Where each key is: the set's own storage, read in order; the texts themselves are read by
  // the parallel steps.
  KeyRefs refs;
  refs.reserve(keys.size());
  prefer_huge_pages(refs);
  for (const auto& key : keys) refs.push_back(&key);
  const auto sorted = sorted_items(refs);
  if (!sorted) return corpus_by_views(refs);
  const std::vector<SortItem>& items = *sorted;

  // Where each kept key goes, in sorted order, then the copies and masks in parallel.
  auto corpus = std::make_shared<LocKeyCorpus>();
  corpus->offsets.reserve(items.size() + 1);
  prefer_huge_pages(corpus->offsets);
  corpus->offsets.push_back(0);
  std::vector<std::uint8_t> kept(items.size(), 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The keys of a set are distinct; should two texts still be equal, the corpus keeps one.
    if (i > 0 && same_text(items[i - 1], items[i])) {
      kept[i] = 0;
      continue;
    }
    corpus->offsets.push_back(corpus->offsets.back() + length_of(items[i]));
  }
  corpus->bytes.reserve(corpus->offsets.back());
  corpus->masks.reserve(corpus->offsets.size() - 1);
  prefer_huge_pages(corpus->bytes);
  prefer_huge_pages(corpus->masks);
  corpus->bytes.resize(corpus->offsets.back());
  corpus->masks.resize(corpus->offsets.size() - 1);
  const std::size_t blocks = block_count(items.size());
  std::vector<std::size_t> first_slot(blocks + 1, 0);  // the corpus position of each block's first kept key
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t count = 0;
    for (std::size_t i = b * kBlock; i < block_end(b, items.size()); ++i) count += kept[i];
    first_slot[b + 1] = first_slot[b] + count;
  }
  const auto fill = [&](std::size_t b) {
    std::size_t slot = first_slot[b];
    for (std::size_t i = b * kBlock; i < block_end(b, items.size()); ++i) {
      if (kept[i] == 0) continue;
      const SortItem& item = items[i];
      const std::size_t length = length_of(item);
      char* out = corpus->bytes.data() + corpus->offsets[slot];
      if (length <= kChunk) {
        // A short key is whole in its item, loaded at depth 0 as it never went deeper.
        for (std::size_t k = 0; k < length; ++k)
          out[k] = static_cast<char>((k < 8 ? item.high : item.low) >> (56 - 8 * (k % 8)));
      } else {
        std::memcpy(out, item.text, length);
      }
      corpus->masks[slot] = key_mask(std::string_view(out, length));
      ++slot;
    }
  };
  support::parallel_for(std::size_t{0}, blocks, fill);
  return corpus;
}

std::shared_ptr<const LocKeyCorpus> build_loc_key_corpus_over(const std::shared_ptr<const LocKeyCorpus>& base_corpus,
                                                              const localization::KeySet& base_keys,
                                                              const localization::KeySet& keys) {
  const LocKeyCorpus& base = *base_corpus;
  // The keys `base_keys` lacks, looked up on the worker threads.
  std::vector<std::string_view> all;
  all.reserve(keys.size());
  for (const auto& key : keys) all.push_back(key.view());
  std::vector<std::uint8_t> lacking(all.size(), 0);
  support::parallel_for(std::size_t{0}, all.size(), std::size_t{4096},
                        [&](std::size_t i) { lacking[i] = base_keys.contains(all[i]) ? 0 : 1; });
  std::vector<std::string_view> extra;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (lacking[i] != 0) extra.push_back(all[i]);
  // `keys` holds every key of `base_keys` exactly when the counts add up.
  if (base.size() != base_keys.size() || keys.size() != base_keys.size() + extra.size()) return build_loc_key_corpus(keys);
  if (extra.empty()) return base_corpus;
  std::sort(extra.begin(), extra.end());
  std::size_t extra_bytes = 0;
  for (const std::string_view key : extra) extra_bytes += key.size();

  auto corpus = std::make_shared<LocKeyCorpus>();
  const std::size_t count = base.size() + extra.size();
  corpus->bytes.reserve(base.bytes.size() + extra_bytes);
  corpus->offsets.reserve(count + 1);
  corpus->masks.reserve(count);
  corpus->offsets.push_back(0);
  // Runs of base keys are copied whole between two extra keys.
  std::size_t from = 0;  // the next base key
  const auto copy_base_run = [&](std::size_t to) {
    if (to == from) return;
    const std::size_t begin = base.offsets[from];
    corpus->bytes.insert(corpus->bytes.end(), base.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                         base.bytes.begin() + static_cast<std::ptrdiff_t>(base.offsets[to]));
    const std::size_t shift = corpus->offsets.back() - begin;
    for (std::size_t i = from; i < to; ++i) corpus->offsets.push_back(base.offsets[i + 1] + shift);
    corpus->masks.insert(corpus->masks.end(), base.masks.begin() + static_cast<std::ptrdiff_t>(from),
                         base.masks.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  };
  for (const std::string_view key : extra) {
    // The first base key not below `key`, searched from the next base key on.
    std::size_t lo = from, hi = base.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (base.key(mid) < key) lo = mid + 1;
      else hi = mid;
    }
    copy_base_run(lo);
    corpus->bytes.insert(corpus->bytes.end(), key.begin(), key.end());
    corpus->offsets.push_back(corpus->offsets.back() + key.size());
    corpus->masks.push_back(key_mask(key));
  }
  copy_base_run(base.size());
  return corpus;
}

}  // namespace qelvok::lsp::scan::loc
