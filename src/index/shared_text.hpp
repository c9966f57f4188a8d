#pragma once
// Texts and containers shared by every part of the type index.
//
// - SharedText: an immutable, reference-counted string in one allocation, with its hash. Copying
//   it costs one atomic increment, so a file path or a lower-cased name stored in many records is
//   kept once; tables keyed by it never hash it again.
// - TextHash / TextEqual: a fixed (unseeded) hasher and equality over the bytes of a text, both
//   transparent, so maps keyed by std::string or SharedText are probed with a std::string_view
//   without building a key.
// - ASCII lower-casing ('A'..'Z' only; every other byte, UTF-8 included, is kept) and a small
//   buffer that produces the lower-cased form of a name without allocating for short names.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include "support/text.hpp"
#include "support/text_map.hpp"

namespace qelvok::index {

class SharedText {
 public:
  SharedText() noexcept = default;
  // Throws std::length_error for a text of 4 GiB or more (no read admits one).
  explicit SharedText(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > UINT32_MAX) throw std::length_error("shared text of 4 GiB or more");
    void* raw = ::operator new(sizeof(Rep) + text.size());
    rep_ = new (raw) Rep{};
    rep_->size = static_cast<std::uint32_t>(text.size());
    rep_->hash = support::TextHash{}(text);
    std::memcpy(rep_->bytes(), text.data(), text.size());
  }
  SharedText(const SharedText& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText moved(std::move(other));
    std::swap(rep_, moved.rep_);
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const noexcept {
    return rep_ ? std::string_view(rep_->bytes(), rep_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: texts compare as bytes
  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }
  // `support::TextHash` of the text, computed once when it was made.
  std::size_t text_hash() const noexcept { return rep_ ? rep_->hash : support::TextHash{}(std::string_view()); }
  // Number of SharedText values holding this text (0 for the empty text): a pool of texts lets go
  // of those that it alone holds.
  std::uint32_t use_count() const noexcept {
    return rep_ ? rep_->refs.load(std::memory_order_relaxed) : 0;
  }
  // Whether both hold the very same allocation (or are both empty).
  bool same_storage(const SharedText& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.rep_ == b.rep_ || support::TextEqual{}(a.view(), b.view());
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return support::TextEqual{}(a.view(), b); }
  friend auto operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs{1};
    std::uint32_t size = 0;
    std::size_t hash = 0;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  void release() noexcept {
    if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      rep_->~Rep();
      ::operator delete(rep_);
    }
    rep_ = nullptr;
  }
  Rep* rep_ = nullptr;
};

// Text-keyed maps with a fixed hash: the same in every run.
using support::TextEqual;
using support::TextHash;
using support::TextMap;
using support::TextSet;
template <class V>
using SharedTextMap = boost::unordered_flat_map<SharedText, V, TextHash, TextEqual>;
using SharedTextSet = boost::unordered_flat_set<SharedText, TextHash, TextEqual>;

using support::ascii_iequals;
using support::ascii_lower;
using support::has_ascii_upper;
inline void ascii_lowercase_into(std::string_view text, std::string& out) {
  out.assign(text);
  support::ascii_lower_in_place(out);
}

// The ASCII-lower-cased form of a name: the name itself when it holds no capital, else a copy in
// an inline buffer (on the heap only for names over 128 bytes).
class LowerName {
 public:
  explicit LowerName(std::string_view name) {
    if (!has_ascii_upper(name)) {
      view_ = name;
      return;
    }
    char* out = inline_;
    if (name.size() > sizeof(inline_)) {
      heap_.resize(name.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = ascii_lower(name[i]);
    view_ = std::string_view(out, name.size());
  }
  LowerName(const LowerName&) = delete;
  LowerName& operator=(const LowerName&) = delete;
  std::string_view view() const noexcept { return view_; }

 private:
  std::string_view view_;
  char inline_[128];
  std::string heap_;
};

}  // namespace qelvok::index
