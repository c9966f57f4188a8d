#pragma once
// Hash maps and sets keyed by text that also accept string views for lookups. The hash is fixed
// (unseeded), so for the same insertions the iteration order is the same in every run.
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace qelvok::support {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return boost::hash<std::string_view>()(text);
  }
  // A text that keeps its hash (made by the overload above when the text was made) is not hashed
  // again: copying or growing a table of such keys only places them.
  template <class T>
    requires requires(const T& text) {
      { text.text_hash() } noexcept -> std::same_as<std::size_t>;
    }
  std::size_t operator()(const T& text) const noexcept {
    return text.text_hash();
  }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    // Sizes first, then the bytes: cheaper than the ordering compare `==` may call.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
};

template <class V>
using TextMap = boost::unordered_flat_map<std::string, V, TextHash, TextEqual>;
using TextSet = boost::unordered_flat_set<std::string, TextHash, TextEqual>;

// Whether `text` equals `lower` when A to Z in `text` are folded; `lower` is already lower-case.
constexpr bool equals_ascii_folded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char x = text[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != lower[i]) return false;
  }
  return true;
}

}  // namespace qelvok::support
