/*
 * Turns localisation text into the data the rest of the analysis works with. parse_document yields
 * files, from which the other functions derive key sets, a cache with its referenced keys,
 * findings, and the text and location records. A second group works on names: it matches changed
 * keys against the affixes of the rules' templates to find the entities they concern, and gathers
 * the names that references may use. The functions keep no state between calls; each result
 * depends on the arguments alone.
 */
#include "analysis/localisation_document.hpp"
#include "analysis/localisation_findings.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "localization/checks.hpp"
#include "localization/service.hpp"
#include "localization/text.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::loc {
namespace {

// The test subtracts instead of adding, so it cannot overflow itself: the sum is capped when a
// exceeds the room that b leaves.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  // Zero is excluded first because the test divides by a; a product too large for 64 bits gives
  // the maximum instead of wrapping.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Turns a 1-based column into a 0-based one: 1 gives 0, 0 also gives 0 instead of wrapping, and
// 70000 is capped at 65535.
std::uint16_t column_of(std::uint64_t one_based) noexcept {
  const std::uint64_t column = one_based == 0 ? 0 : one_based - 1;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(column, std::numeric_limits<std::uint16_t>::max()));
}

std::uint32_t line_of(std::uint64_t line) noexcept {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max()));
}

// The pairs are views of the rule entries' text, so the rules must outlive them. The linear search
// keeps each pair once, in the order first seen.
void add_pair(std::vector<std::pair<std::string_view, std::string_view>>& pairs,
              const std::vector<rules::TypeLocalisation>& entries) {
  for (const rules::TypeLocalisation& entry : entries) {
    if (!entry.required || entry.optional || entry.explicit_key) continue;
    // With both affixes empty, every key would match with itself as the name, and the changed keys
    // are in the results already.
    if (entry.prefix.empty() && entry.suffix.empty()) continue;
    const std::pair<std::string_view, std::string_view> pair(entry.prefix, entry.suffix);
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
  }
}

}  // namespace

validation::ValidationDiagnostic to_validation(localization::validation::LocalisationDiagnostic finding,
                                               const std::shared_ptr<const std::string>& shared_path) {
  validation::ValidationDiagnostic out;
  out.message = std::move(finding.message);
  out.fix = std::move(finding.fix);
  // The comparison has to come before finding.file is moved from. On a match the findings share
  // one path string instead of allocating one each.
  out.file = shared_path && *shared_path == finding.file ? shared_path
                                                         : std::make_shared<const std::string>(std::move(finding.file));
  out.code = finding.code;
  out.start = validation::Position{line_of(finding.line), column_of(finding.column)};
  out.severity = finding.severity;
  return out;
}

std::optional<LocalisationFiles> parse_document(std::string_view path, std::string_view text) {
  auto parsed = localization::service::parse_loc_document(path, text, localization::kEncodingUnknown);
  if (auto* files = std::get_if<LocalisationFiles>(&parsed)) return std::move(*files);
  return std::nullopt;
}

KeySet document_keys(std::string_view path, std::string_view text) {
  const auto files = parse_document(path, text);
  return files ? collect_keys(*files) : KeySet();
}

std::shared_ptr<const DocumentCache> build_cache(std::int32_t version, std::uint64_t text_length,
                                                 LocalisationFiles files) {
  auto cache = std::make_shared<DocumentCache>();
  // The references are gathered while files is still whole; it is moved into the cache further
  // down.
  for (const auto& file : files)
    for (const auto& entry : file.entries)
      for (const auto& reference : entry.refs) cache->referenced_keys.insert(reference);
  // For 1000 bytes of text, a max_load of 28 and two keys of capacity 15, the size is 1000 + 672 +
  // 30 = 1702.
  std::uint64_t size = saturating_add(text_length, saturating_mul(24, cache->referenced_keys.max_load()));
  for (const auto& key : cache->referenced_keys) size = saturating_add(size, key.capacity());
  cache->files = std::move(files);
  cache->size = size;
  cache->version = version;
  return cache;
}

namespace {

// The prefix and suffix of every required (and not optional) localisation template of a type or
// subtype with a non-empty prefix or suffix, each pair once.
std::vector<std::pair<std::string_view, std::string_view>> template_affixes(const rules::RuleSet& rules) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const rules::TypeDefinition& type : rules.types) {
    add_pair(pairs, type.localisation);
    for (const rules::SubtypeDefinition& subtype : type.subtypes) add_pair(pairs, subtype.localisation);
  }
  return pairs;
}

// The name `key` gives through the template `affixes`, when it has that form with a non-empty name.
std::optional<std::string_view> affixed_name(std::string_view key,
                                             const std::pair<std::string_view, std::string_view>& affixes) {
  const auto& [prefix, suffix] = affixes;
  // The extra 1 demands a non-empty name, and the sum keeps prefix and suffix from sharing
  // characters: a_b_c starts with a_b and ends with b_c, but its 5 characters are fewer than 3 + 3
  // + 1. For unit_guard_desc with unit_ and _desc, the name is guard.
  if (key.size() < prefix.size() + suffix.size() + 1) return std::nullopt;
  if (!key.starts_with(prefix) || !key.ends_with(suffix)) return std::nullopt;
  return key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
}

}  // namespace

KeySet affected_names(const rules::RuleSet* rules, const KeySet& changed) {
  KeySet out = changed;
  if (rules == nullptr) return out;
  // A key that fits several templates adds a name for each of them, and the set absorbs repeats.
  for (const auto& affixes : template_affixes(*rules)) {
    for (const std::string& key : changed) {
      if (const auto name = affixed_name(key, affixes)) out.insert(std::string(*name));
    }
  }
  return out;
}

NameHashSet affected_name_hashes(const rules::RuleSet* rules, std::span<const index::SharedText> changed) {
  NameHashSet out;
  out.reserve(changed.size());
  // Each key counts as a name itself, even without rules. Only the hash ignores case; the affixes
  // below are compared with the key as written.
  for (const index::SharedText& key : changed) out.insert(case_insensitive_hash(key.view()));
  if (rules == nullptr) return out;
  for (const auto& affixes : template_affixes(*rules)) {
    for (const index::SharedText& key : changed) {
      if (const auto name = affixed_name(key.view(), affixes)) out.insert(case_insensitive_hash(*name));
    }
  }
  return out;
}

KeySet reference_names(const KeySet* rule_names, const index::type_index::TypeIndex& index) {
  // Works on a copy, so the caller's rule names stay unchanged. Instance names are ASCII
  // lower-cased here, while variable names go in as the index holds them.
  KeySet out = rule_names != nullptr ? *rule_names : KeySet();
  for (const auto& [name, count] : index.name_counts.counts) out.insert(support::ascii_lower(name.view()));
  for (const auto& [name, count] : index.variables.workspace_variables) out.insert(name);
  for (const auto& name : index.variables.base_variables) out.insert(name);
  return out;
}

std::vector<validation::ValidationDiagnostic> check_files(std::span<const localization::LocalisationFile> files,
                                                          std::string_view path,
                                                          const localization::LocalisationIndex* index,
                                                          const KeySet* file_keys, const KeySet* names) {
  using localization::validation::KeyLookup;
  // A source that was not handed in becomes an empty lookup, so validate_files gets the same three
  // lookups in every case.
  const KeyLookup known = index != nullptr ? KeyLookup(index->all_keys) : KeyLookup();
  const KeyLookup extra_a = file_keys != nullptr ? KeyLookup(*file_keys) : KeyLookup();
  const KeyLookup extra_b = names != nullptr ? KeyLookup(*names) : KeyLookup();
  auto findings = localization::validation::validate_files(files, path, known, extra_a, extra_b);
  std::vector<validation::ValidationDiagnostic> out;
  out.reserve(findings.size());
  const auto shared_path = std::make_shared<const std::string>(path);
  for (auto& finding : findings) out.push_back(to_validation(std::move(finding), shared_path));
  return out;
}

std::string display_text(std::string_view raw) {
  const auto cut = [](std::string_view text) {
    return std::string(localization::text::trim_end(support::paths::strip_trailing_comment(text)));
  };
  if (!raw.starts_with('"')) return cut(raw);
  const std::string_view rest = raw.substr(1);
  // Searching from the end keeps inner quotes: "Say "hi" now" shows as Say "hi" now. A value of
  // just two quotes gives an empty text, which text_records leaves out.
  const std::size_t last = rest.rfind('"');
  if (last == std::string_view::npos) return cut(rest);
  return std::string(rest.substr(0, last));
}

localization::Language LanguageChoice::primary() const noexcept {
  // An empty list counts like a missing one here, which also keeps front() from being called on
  // it.
  return languages && !languages->empty() ? languages->front() : localization::Language::English;
}

namespace {

localization::Language counted_language(localization::Language language) noexcept {
  return language == localization::Language::Unknown ? localization::Language::English : language;
}

}  // namespace

std::vector<TextRecord> text_records(std::span<const localization::LocalisationFile> files,
                                     const LanguageChoice& choice) {
  std::vector<TextRecord> out;
  const localization::Language primary = choice.primary();
  for (const auto& file : files) {
    // The record stores the counted language, so a file of Unknown language is kept as English and
    // passes the filter when English is primary.
    const localization::Language language = counted_language(file.language);
    if (!choice.show_all && language != primary) continue;
    for (const auto& entry : file.entries) {
      std::string text = display_text(entry.value);
      if (text.empty()) continue;
      out.push_back(TextRecord{entry.key, language, std::move(text)});
    }
  }
  return out;
}

std::vector<LocationRecord> location_records(std::span<const localization::LocalisationFile> files,
                                             const LanguageChoice& choice) {
  std::vector<LocationRecord> out;
  const localization::Language primary = choice.primary();
  for (const auto& file : files) {
    // Membership is tested on the file's own language, but primary_file on the counted one: an
    // Unknown file is always taken, yet marked primary only when the primary language is English.
    const bool taken = choice.show_all || !choice.languages || file.language == localization::Language::Unknown ||
                       std::find(choice.languages->begin(), choice.languages->end(), file.language) !=
                           choice.languages->end();
    if (!taken) continue;
    const bool primary_file = counted_language(file.language) == primary;
    for (const auto& entry : file.entries) {
      // Key lines are 1-based: 12 becomes 11, and 0 stays 0 instead of wrapping to a huge number
      // that line_of would cap.
      const std::uint64_t line = entry.key_position.line == 0 ? 0 : entry.key_position.line - 1;
      out.push_back(LocationRecord{entry.key, line_of(line), primary_file});
    }
  }
  return out;
}

}  // namespace qelvok::analysis::loc
