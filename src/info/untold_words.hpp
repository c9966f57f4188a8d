#pragma once
// The words of a file standing where the rules do not describe them: keys and values (keyed or
// bare) under a statement whose key no rule matches there, in a block the rules leave undescribed
// or read as ignored, or anywhere in a file no type's path covers. Such a word may name an entity
// no reference lists, so a rename of an entity spelt like it is refused. The rule walk records
// them when a file is filed; the record is kept with the file's info and looked up by name.
//
// A word is kept as the hash of its ASCII-lower-cased text (one pair of quotes removed) and its
// place: 12 bytes. A hash names candidates only; whoever reads a word's place reads its text.
// Numbers, `yes` and `no`, variables (`@x`) and texts holding blanks name no entity and are not
// kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "index/shared_text.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"

namespace qelvok::info {

struct WorkspaceInfo;

// Why a word is untold.
enum class UntoldReason : std::uint8_t {
  UnmatchedKey = 1,  // its statement's key (or an enclosing one) matches no rule there
  Undescribed = 2,   // its block holds no rule that reads it
  Ignored = 3,       // the rules read its statement as ignored
  UncoveredFile = 4  // no type's path covers its file
};

// What the word is in its statement.
enum class UntoldKind : std::uint8_t { Key = 0, Value = 1, Bare = 2 };

struct UntoldWord {
  std::uint32_t hash = 0;  // `untold_word_hash` of the word
  std::uint32_t line = 0;  // the word's first character (inside the quotes of a quoted word)
  std::uint16_t column = 0;
  UntoldKind kind : 2 = UntoldKind::Value;
  UntoldReason reason : 3 = UntoldReason::Undescribed;
  // Whether the word is untold only in some readings of the file (where a key is a call only
  // while it names an instance, under name templates): the rules at its place decide it anew.
  bool conditional : 1 = false;
  friend bool operator==(const UntoldWord&, const UntoldWord&) = default;
};
static_assert(sizeof(UntoldWord) == 12, "an untold word is kept in 12 bytes");

// The hash a word is filed by: ASCII case ignored, one pair of double quotes removed.
std::uint32_t untold_word_hash(std::string_view word) noexcept;

// Whether the word (quotes removed) could name an entity: not empty, no number, not `yes` or `no`,
// no variable, no blank inside.
bool could_name_entity(std::string_view word) noexcept;

// A file's words sorted for lookup (by hash, then place) and kept at their size.
void seal_untold_words(std::vector<UntoldWord>& words);

// The file's recorded words filed under the hash of `name` (possibly of other spellings).
std::span<const UntoldWord> untold_words_named(std::span<const UntoldWord> words, std::string_view name);

// Which files' untold words hold each hash, so that a name's words are read from those files alone.
// A file is filed under every hash of its words when it is filed. A record replaced or removed
// leaves its entries in place and counts them stale: a lookup reads each named file's own record,
// so a file since removed or filed again answers only what it holds now. A hash's list that is
// more than half stale is compacted against the records (`retract` names it), so a change costs
// about what the changed file and the lists of its words hold, never the whole table.
class UntoldFiles {
 public:
  // Files `file` under each hash of `words` (sealed: sorted by hash).
  void add(const index::SharedText& file, std::span<const UntoldWord> words);
  // Counts the entries of a filed record being replaced or removed as stale; appends to `due` the
  // hashes whose lists are then more than half stale.
  void retract(std::span<const UntoldWord> words, std::vector<std::uint32_t>& due);
  // Keeps of the hash's list only the files `holds` (whose record holds the hash now), each once.
  template <class Holds>
  void compact(std::uint32_t hash, Holds&& holds) {
    const auto found = by_hash_.find(hash);
    if (found == by_hash_.end()) return;
    std::vector<index::SharedText>& files = found->second.files;
    std::vector<index::SharedText> kept;
    for (index::SharedText& file : files) {
      const bool again = std::any_of(kept.begin(), kept.end(), [&](const index::SharedText& k) { return k == file; });
      if (!again && holds(file.view())) kept.push_back(std::move(file));
    }
    if (kept.empty()) {
      by_hash_.erase(found);
      return;
    }
    files = std::move(kept);
    found->second.stale = 0;
  }
  // The files filed under `hash`: a file may be named more than once, or no longer be filed.
  std::span<const index::SharedText> files_under(std::uint32_t hash) const noexcept;

 private:
  struct Filed {
    std::vector<index::SharedText> files;
    std::uint32_t stale = 0;  // entries of records since replaced or removed
  };
  boost::unordered_flat_map<std::uint32_t, Filed> by_hash_;
};

// The recorded words of every file filed under the hash of `name`: (file, word), each file once,
// in the order the files were filed.
struct UntoldHit {
  std::string file;
  UntoldWord word;
};
std::vector<UntoldHit> find_untold_words(const WorkspaceInfo& info, std::string_view name);

// Whether a rule reads its statement as ignored: `scalar = ignore_field`, which loading turns into a
// block rule of an ignored key with no rules, or an ignore marker left as it was written.
bool reads_as_ignored(const rules::RuleEntry& entry) noexcept;

// Whether a rule matched by a statement's key describes a statement of its written form (`block`:
// its value is a block): a rule that takes only a block does not describe a plain value; a rule
// read as ignored takes either.
bool takes_statement_form(const rules::RuleEntry& entry, bool block) noexcept;

// "a key no rule matches there", "a block the rules do not describe", "a block the rules read as
// ignored", "a file no type's path covers".
std::string_view untold_reason_text(UntoldReason reason) noexcept;

}  // namespace qelvok::info
