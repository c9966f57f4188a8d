#pragma once
// The synchronous core of an open localisation document: parsing it, the keys it defines and how
// they changed, the parse cache kept for the open document, the checks of its files, and which
// names a change of keys affects (other localisation documents through their `$key$` references,
// script entities through their rules' name templates). No locks, no server state: the callers
// hand in snapshots.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/names.hpp"
#include "index/shared_text.hpp"
#include "index/type_index.hpp"
#include "localization/index.hpp"
#include "localization/model.hpp"
#include "rules/rule_set.hpp"
#include "support/text_map.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::analysis::loc {

using KeySet = support::TextSet;
using LocalisationFiles = std::vector<localization::LocalisationFile>;

// The files of a localisation document (CSV by the path's extension, else the YAML-like form);
// none when the text's header cannot be read.
std::optional<LocalisationFiles> parse_document(std::string_view path, std::string_view text);

// The key of every entry of every file, as written; duplicates collapse.
template <class Set = KeySet>
Set collect_keys(std::span<const localization::LocalisationFile> files) {
  Set keys;
  for (const auto& file : files)
    for (const auto& entry : file.entries) keys.insert(entry.key);
  return keys;
}

// The keys a document text defines; none for a text that does not parse.
KeySet document_keys(std::string_view path, std::string_view text);

// The keys whose definition differs between the recorded set (none: never recorded) and the new
// one: none when both sets are equal; every new key when nothing was recorded; otherwise the
// keys in exactly one of the two sets.
template <class Set>
std::optional<Set> key_changes(const Set* recorded, const Set& keys) {
  if (recorded == nullptr) return keys;
  if (*recorded == keys) return std::nullopt;
  Set changed;
  for (const auto& key : *recorded)
    if (!keys.contains(key)) changed.insert(key);
  for (const auto& key : keys)
    if (!recorded->contains(key)) changed.insert(key);
  return changed;
}

// What is kept of an open document's parse: its files and the keys its entries reference.
struct DocumentCache {
  LocalisationFiles files;
  KeySet referenced_keys;
  std::uint64_t size = 0;  // the bytes charged for it to the open-document store
  std::int32_t version = 0;
};

// The cache of a document's parse; `size` is the text length plus 24 bytes per slot of the
// reference set and the capacity of every key it holds (saturating).
std::shared_ptr<const DocumentCache> build_cache(std::int32_t version, std::uint64_t text_length,
                                                 LocalisationFiles files);

// Whether a document with this cache (none: no cache) at `version` must be checked again after
// `changed` keys changed: no cache, a cache of another version, or a referenced key among them.
template <class Set>
bool cache_affected(const DocumentCache* cache, std::int32_t version, const Set& changed) {
  if (cache == nullptr || cache->version != version) return true;
  const KeySet& referenced = cache->referenced_keys;
  if (referenced.size() <= changed.size()) {
    for (const auto& key : referenced)
      if (changed.contains(key)) return true;
    return false;
  }
  for (const auto& key : changed)
    if (referenced.contains(key)) return true;
  return false;
}

// The changed keys with the entity names they affect: for every required (and not optional)
// localisation template of a type or subtype with a '$' and a non-empty prefix or suffix, a
// changed key of the form prefix + name + suffix with a non-empty name adds that name.
KeySet affected_names(const rules::RuleSet* rules, const KeySet& changed);
// The `case_insensitive_hash` of each name `affected_names` gives, from shared keys, with no copy
// of a key.
NameHashSet affected_name_hashes(const rules::RuleSet* rules, std::span<const index::SharedText> changed);

// The names a `$...$` reference may use without being a key: the rule-derived names, every
// instance name of the type index and every variable name.
KeySet reference_names(const KeySet* rule_names, const index::type_index::TypeIndex& index);

// The checks of a document's files, converted to validation findings in the order found. `index`
// (when installed) supplies the known keys, `file_keys` the keys other files define (lower-cased)
// and `names` the reference names.
std::vector<validation::ValidationDiagnostic> check_files(std::span<const localization::LocalisationFile> files,
                                                          std::string_view path,
                                                          const localization::LocalisationIndex* index,
                                                          const KeySet* file_keys, const KeySet* names);

// The text a value shows: a quoted value up to its last quote (its opening quote dropped); a
// value that never closes its quote, or is not quoted, without its trailing comment and blanks.
std::string display_text(std::string_view raw);

// One entry for the localisation text table (hover and inlay titles).
struct TextRecord {
  std::string key;
  localization::Language language = localization::Language::English;
  std::string text;
  friend bool operator==(const TextRecord&, const TextRecord&) = default;
};

// One entry for the key-location index; `line` is 0-based.
struct LocationRecord {
  std::string key;
  std::uint32_t line = 0;
  bool primary = false;
  friend bool operator==(const LocationRecord&, const LocationRecord&) = default;
};

// The languages setting (none: not set) and whether hover shows every language. The primary
// language is the setting's first entry, english without one; a file whose header names no
// language counts as english.
struct LanguageChoice {
  std::optional<std::vector<localization::Language>> languages;
  bool show_all = false;
  localization::Language primary() const noexcept;
};

// The entries with a display text, of the primary language's files only unless every language is
// shown.
std::vector<TextRecord> text_records(std::span<const localization::LocalisationFile> files,
                                     const LanguageChoice& choice);

// Every entry of the files whose language the setting lists (all files without a setting or when
// every language is shown; always those whose header names none), marked when of the primary
// language.
std::vector<LocationRecord> location_records(std::span<const localization::LocalisationFile> files,
                                             const LanguageChoice& choice);

}  // namespace qelvok::analysis::loc
