/*
 * Hashes words without regard to ASCII case or quotes, keeps a file's words sorted by hash, and
 * keeps a table from hash to files. A lookup by name hashes the name, takes the files under that
 * hash and searches each file's own record, so an entry left from an older record adds no hit by
 * itself. Words must be sealed before they are added, retracted or searched, as those steps count
 * on equal hashes standing side by side. The last functions judge from a rule's variant which
 * statements it describes.
 */
#include "info/untold_words.hpp"

#include <algorithm>
#include <variant>

#include "info/workspace_info.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"

namespace qelvok::info {

namespace {

// The size check keeps a lone quote from counting as both the opening and the closing one.
std::string_view word_inside_quotes(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
  return word;
}

// Words in lookup order: by hash, then place.
struct UntoldBefore {
  bool operator()(const UntoldWord& a, const UntoldWord& b) const noexcept {
    // With the hash in the high half and the line in the low half, one comparison orders by hash,
    // then line; the column only breaks ties.
    const std::uint64_t left = (std::uint64_t{a.hash} << 32) | a.line;
    const std::uint64_t right = (std::uint64_t{b.hash} << 32) | b.line;
    return left != right ? left < right : a.column < b.column;
  }
};

}  // namespace

std::uint32_t untold_word_hash(std::string_view word) noexcept {
  std::uint64_t h = support::kFnvOffsetBasis;
  for (const char c : word_inside_quotes(word)) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and the
    // hash would differ by platform.
    h ^= static_cast<unsigned char>(support::ascii_lower(c));
    h *= support::kFnvPrime;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

bool could_name_entity(std::string_view word) noexcept {
  word = word_inside_quotes(word);
  if (word.empty() || word.front() == '@') return false;
  // The rules' own words for true and false.
  if (support::ascii_iequals(word, "yes") || support::ascii_iequals(word, "no")) return false;
  // Dots and signs count as digits here, so 1.5, -3 and 1.2.3 are turned away while 1a passes.
  bool digits_only = true;
  for (const char c : word) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
    if ((c < '0' || c > '9') && c != '.' && c != '-' && c != '+') digits_only = false;
  }
  return !digits_only;
}

void seal_untold_words(std::vector<UntoldWord>& words) {
  std::sort(words.begin(), words.end(), UntoldBefore{});
  words.erase(std::unique(words.begin(), words.end(),
                          [](const UntoldWord& a, const UntoldWord& b) {
                            return a.hash == b.hash && a.line == b.line && a.column == b.column;
                          }),
              words.end());
  words.shrink_to_fit();
}

std::span<const UntoldWord> untold_words_named(std::span<const UntoldWord> words, std::string_view name) {
  const std::uint32_t hash = untold_word_hash(name);
  const auto first = std::lower_bound(words.begin(), words.end(), hash,
                                      [](const UntoldWord& word, std::uint32_t h) { return word.hash < h; });
  auto last = first;
  while (last != words.end() && last->hash == hash) ++last;
  return {first, last};
}

void UntoldFiles::add(const index::SharedText& file, std::span<const UntoldWord> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words with one hash are neighbours: hashes 5, 5, 9 file the file once under 5 and once under
    // 9.
    if (i > 0 && words[i - 1].hash == words[i].hash) continue;
    by_hash_[words[i].hash].files.push_back(file);
  }
}

void UntoldFiles::retract(std::span<const UntoldWord> words, std::vector<std::uint32_t>& due) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && words[i - 1].hash == words[i].hash) continue;
    const auto found = by_hash_.find(words[i].hash);
    if (found == by_hash_.end()) continue;
    Filed& filed = found->second;
    // With three files listed, the first retraction compares 2 > 3 and nothing is due; the second
    // compares 4 > 3. Later retractions may name the hash again until compact resets the count, so
    // `due` can hold repeats.
    if (++filed.stale * 2 > filed.files.size()) due.push_back(words[i].hash);
  }
}

std::span<const index::SharedText> UntoldFiles::files_under(std::uint32_t hash) const noexcept {
  const auto found = by_hash_.find(hash);
  if (found == by_hash_.end()) return {};
  return found->second.files;
}

std::vector<UntoldHit> find_untold_words(const WorkspaceInfo& info, std::string_view name) {
  std::vector<UntoldHit> out;
  std::vector<const FileInfo*> read;
  for (const index::SharedText& file : info.untold_files.files_under(untold_word_hash(name))) {
    const auto record = info.files.find(file.view());
    if (record == info.files.end()) continue;
    // The list may name a file twice, so records already read are known by address, which holds
    // while `info` is unchanged.
    if (std::find(read.begin(), read.end(), &record->second) != read.end()) continue;
    read.push_back(&record->second);
    for (const UntoldWord& word : untold_words_named(record->second.untold_words, name))
      out.push_back(UntoldHit{record->first, word});
  }
  return out;
}

std::string_view untold_reason_text(UntoldReason reason) noexcept {
  switch (reason) {
    case UntoldReason::UnmatchedKey:
      return "a key no rule matches there";
    case UntoldReason::Undescribed:
      return "a block the rules do not describe";
    case UntoldReason::Ignored:
      return "a block the rules read as ignored";
    case UntoldReason::UncoveredFile:
      return "a file no type's path covers";
  }
  return "a block the rules do not describe";
}

bool reads_as_ignored(const rules::RuleEntry& entry) noexcept {
  // A block rule is judged by its left side alone and returns here; the right side counts only for
  // the two leaf kinds.
  if (const auto* node = std::get_if<rules::NodeRule>(&entry.rule))
    return std::holds_alternative<rules::IgnoreField>(node->left);
  const rules::Field* right = nullptr;
  if (const auto* leaf = std::get_if<rules::LeafRule>(&entry.rule)) right = &leaf->right;
  if (const auto* value = std::get_if<rules::LeafValueRule>(&entry.rule)) right = &value->right;
  return right != nullptr &&
         (std::holds_alternative<rules::IgnoreMarkerField>(*right) || std::holds_alternative<rules::IgnoreField>(*right));
}

bool takes_statement_form(const rules::RuleEntry& entry, bool block) noexcept {
  return block || !std::holds_alternative<rules::NodeRule>(entry.rule) || reads_as_ignored(entry);
}

}  // namespace qelvok::info
