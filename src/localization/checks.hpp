#pragma once
// The localisation file and entry checks: what makes a parsed localisation file valid, each
// problem turned into a `LocalisationDiagnostic`. Pure functions of their inputs; the callers
// convert the findings into the server's diagnostics and publish them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "localization/index.hpp"
#include "localization/model.hpp"
#include "support/text_map.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::localization::validation {

using QuickFix = ::qelvok::validation::QuickFix;
using Severity = ::qelvok::validation::Severity;

// A set of lower-cased keys seen through one membership test (an index's key set or a plain
// text set); an empty lookup holds nothing.
class KeyLookup {
 public:
  KeyLookup() noexcept = default;
  KeyLookup(const KeySet& set) noexcept : shared_(&set) {}            // NOLINT: a view of the set
  KeyLookup(const support::TextSet& set) noexcept : plain_(&set) {}  // NOLINT: a view of the set
  bool contains(std::string_view key) const {
    return (shared_ != nullptr && shared_->contains(key)) || (plain_ != nullptr && plain_->contains(key));
  }

 private:
  const KeySet* shared_ = nullptr;
  const support::TextSet* plain_ = nullptr;
};

// One finding of the localisation checks.
struct LocalisationDiagnostic {
  std::string file;
  std::string message;
  std::optional<QuickFix> fix;
  std::string_view code;  // a static "QZ" code
  std::uint64_t line = 0;    // 1-based
  std::uint64_t column = 0;  // 1-based
  Severity severity = Severity::Error;
  friend bool operator==(const LocalisationDiagnostic&, const LocalisationDiagnostic&) = default;
};

// Entry findings.
struct MissingReference {
  std::string reference;  // as written
  friend bool operator==(const MissingReference&, const MissingReference&) = default;
};
struct SelfReference {
  friend bool operator==(const SelfReference&, const SelfReference&) = default;
};
struct Placeholder {
  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};
struct UnquotedValue {
  friend bool operator==(const UnquotedValue&, const UnquotedValue&) = default;
};
struct UnexpectedCharacters {
  friend bool operator==(const UnexpectedCharacters&, const UnexpectedCharacters&) = default;
};
struct InvalidKeyCharacters {
  friend bool operator==(const InvalidKeyCharacters&, const InvalidKeyCharacters&) = default;
};
using EntryFindingKind = std::variant<MissingReference, SelfReference, Placeholder, UnquotedValue,
                                      UnexpectedCharacters, InvalidKeyCharacters>;

struct EntryFinding {
  std::string key;
  std::optional<QuickFix> fix;  // only for UnquotedValue
  EntryFindingKind kind;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const EntryFinding&, const EntryFinding&) = default;
};

// Appends one InvalidKeyCharacters finding when the key holds a character outside the key set.
void check_key_chars(const LocalisationEntry& entry, std::vector<EntryFinding>& findings);

// Checks every entry of a file. `known_keys` and `extra_keys_a` count as defined and are also
// tested for self-references; `extra_keys_b` counts as defined only; `exempt_names` are never
// reported as missing or as self-references.
std::vector<EntryFinding> check_entries(const LocalisationFile& file, const KeyLookup& known_keys,
                                        const KeyLookup& extra_keys_a, const KeyLookup& extra_keys_b,
                                        const support::TextSet& exempt_names);

// Code, severity and message of an entry finding; `language` is the file's display name or "?".
LocalisationDiagnostic entry_diagnostic(EntryFinding finding, std::string_view language, std::string_view path);

// The built-in command names, lower-cased; created on first use, never changed.
const support::TextSet& builtin_command_names();

// The findings of one file: header and file name (YAML-like files only), the missing byte order
// mark when `lacks_bom`, line errors, then the entry checks. Most findings carry `path`; the
// header finding carries the file's own path.
std::vector<LocalisationDiagnostic> check_file(const LocalisationFile& file, std::string_view path,
                                               const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                                               const KeyLookup& extra_keys_b, const support::TextSet& exempt_names,
                                               bool lacks_bom);

// Every wanted file of a discovery run, checked on the data-parallel pool; findings in file
// order. The missing byte order mark is reported once per path read without one.
std::vector<LocalisationDiagnostic> validate_all_files(std::span<const LocalisationFile> files,
                                                       const LanguageFilter& language_filter,
                                                       const KeyLookup& known_keys, const KeyLookup& extra_keys);

// The per-file flags of `validate_all_files`: whether a file's missing byte order mark is
// reported.
std::vector<bool> byte_order_mark_flags(std::span<const LocalisationFile> files, const LanguageFilter& language_filter);

// The parallel step: `check_file` on every wanted file with its flag, findings in file order.
std::vector<LocalisationDiagnostic> check_files_parallel(std::span<const LocalisationFile> files,
                                                         const std::vector<bool>& flags,
                                                         const LanguageFilter& language_filter,
                                                         const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                                                         const KeyLookup& extra_keys_b);

// The files of one document in turn (CSV-derived files skipped; never "QZ254").
std::vector<LocalisationDiagnostic> validate_files(std::span<const LocalisationFile> files, std::string_view path,
                                                   const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                                                   const KeyLookup& extra_keys_b);

}  // namespace qelvok::localization::validation
