#include "lsp/scan/loc_corpus.hpp"

#include <algorithm>
#include <cstring>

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

std::shared_ptr<const LocKeyCorpus> build_loc_key_corpus(const localization::KeySet& keys) {
  std::vector<std::string_view> texts;
  texts.reserve(std::max<std::size_t>(keys.size(), 4));
  std::size_t total = 0;
  for (const auto& key : keys) {
    texts.push_back(key.view());
    total += key.size();
  }
  std::sort(texts.begin(), texts.end());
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
