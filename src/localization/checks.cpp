/*
 * Checks parsed localisation files and turns each problem into a diagnostic with a fixed code, a
 * severity and a position. check_entries gathers findings on a file's entries, entry_diagnostic
 * gives them their code and wording, and check_file joins them with findings on the file as a
 * whole. On top of these, validate_all_files first settles serially which files report a missing
 * byte order mark and then checks in parallel, while validate_files walks its files one after
 * another. The key sets are only read and must hold lower-cased keys, because references are
 * lower-cased before lookup.
 */
#include "localization/checks.hpp"

#include <array>
#include <limits>
#include <utility>

#include "localization/loc_string.hpp"
#include "localization/service.hpp"
#include "localization/text.hpp"
#include "support/message_catalogue.hpp"
#include "support/parallel.hpp"

namespace qelvok::localization::validation {
namespace {

namespace error_codes = support::error_codes;

constexpr std::string_view kWrapTitle = "Wrap the value in quotes";
// The edit stores its columns in 16 bits; a larger column would wrap, 65536 becoming 0.
constexpr std::uint64_t kMaxFixColumn = std::numeric_limits<std::uint16_t>::max();

// The capitalised language names of the file-name mismatch message.
constexpr std::array<std::string_view, kLanguageCount> kCapitalisedNames = {
    "English", "French", "German",  "Spanish", "Russian", "Polish",
    "Braz_Por", "Chinese", "Japanese", "Korean", "Turkish", "Default",
};

// The enum's value indexes the table, so the names must stay in the order of Language. A value
// past the end gives "?".
std::string_view capitalised_name(Language language) {
  const auto index = static_cast<std::size_t>(language);
  return index < kCapitalisedNames.size() ? kCapitalisedNames[index] : std::string_view("?");
}

// Replaces each "{}" from left to right with the next argument. Placeholders without an argument
// stay as text, so "{} in {}" with only "a" gives "a in {}"; surplus arguments are dropped.
// Inserted text is not scanned again, so a key holding "{}" cannot take a later argument.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> arguments) {
  std::string out;
  out.reserve(templ.size() + 32);
  auto next = arguments.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && next != arguments.end()) {
      out += *next++;
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

// Removes whole runs of quotes, not one pair: ""a"" gives a, and a lone quote gives an empty view.
std::string_view strip_quotes(std::string_view t) noexcept {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}

// Places the finding at the key, without a fix; check_quotes adds one afterwards where it can.
EntryFinding finding_at_key(const LocalisationEntry& entry, EntryFindingKind kind) {
  return EntryFinding{entry.key, std::nullopt, std::move(kind), entry.key_position.line, entry.key_position.column};
}

// Reports a value whose quotes are unbalanced at its ends. A value without any quote passes, as
// both ends then agree.
void check_quotes(const LocalisationEntry& entry, std::vector<EntryFinding>& findings) {
  const std::string_view t = text::trim(entry.value);
  std::string_view s = t;
  const std::size_t last_quote = t.rfind('"');
  if (last_quote != std::string_view::npos) {
    // Cuts a trailing comment and whatever else follows the last quote, so "abc" # note is judged
    // as "abc". Searching for the hash only after the last quote keeps a hash inside the quoted
    // text.
    const std::size_t hash = t.find('#', last_quote + 1);
    if (hash != std::string_view::npos) s = t.substr(0, hash);
    s = s.substr(0, s.rfind('"') + 1);
  }
  // Reached with nothing only when the trimmed value is empty; front() and back() below need at
  // least one character.
  if (s.empty()) return;
  const bool starts = s.front() == '"';
  const bool ends = s.back() == '"';
  // After the cut, a value holding a quote ends with one. A value with only an opening quote,
  // "abc, has therefore shrunk to a single quote, which the last test catches; abc" is caught by
  // its missing opening quote.
  if (!((starts && !ends) || (ends && !starts) || s == "\"")) return;

  EntryFinding finding = finding_at_key(entry, UnquotedValue{});
  const std::string_view inner = strip_quotes(t);
  // A fix is offered only when rewrapping is unambiguous: with a hash the comment could end up
  // inside the quotes, and with an inner quote the intended end is unclear. The finding itself is
  // reported either way.
  if (!t.empty() && t.find('#') == std::string_view::npos && inner.find('"') == std::string_view::npos) {
    const std::uint64_t start = entry.value_start + text::leading_white_space_chars(entry.value);
    // The end column lies one past the last character: with value_start 8, one leading space and a
    // trimmed value of 4 characters, the edit covers columns 9 to 13.
    const std::uint64_t end = start + text::char_count(t);
    if (start <= kMaxFixColumn && end <= kMaxFixColumn) {
      QuickFix fix;
      fix.title = std::string(kWrapTitle);
      ::qelvok::validation::QuickFixEdit edit;
      // Built from the stripped text, so a quote already present at one end is not doubled: "abc
      // becomes "abc".
      edit.replacement = "\"" + std::string(inner) + "\"";
      edit.start_line = static_cast<std::uint32_t>(entry.key_position.line);
      edit.end_line = edit.start_line;
      edit.start_col = static_cast<std::uint16_t>(start);
      edit.end_col = static_cast<std::uint16_t>(end);
      fix.edits.push_back(std::move(edit));
      finding.fix = std::move(fix);
    }
  }
  findings.push_back(std::move(finding));
}

// Must be given the reference as written; on the lower-cased form the test would no longer tell
// capitals apart.
bool has_lower_case_letter(std::string_view reference) noexcept {
  // References hold key characters only, which are ASCII.
  for (const char c : reference)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

std::size_t count_spaces(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) count += c == ' ';
  return count;
}

// Sorts each reference into defined, defined without a self-reference test, or missing. A
// reference listed twice in the entry is reported twice.
void check_references(const LocalisationEntry& entry, const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                      const KeyLookup& extra_keys_b, const support::TextSet& exempt_names,
                      std::vector<EntryFinding>& findings) {
  // Filled on the first reference that resolves and then reused, so entries without one skip
  // lower-casing their key.
  std::optional<std::string> own_key;
  for (const std::string& reference : entry.refs) {
    const std::string lower = text::full_lower(reference);
    if (known_keys.contains(lower) || extra_keys_a.contains(lower)) {
      if (!own_key) own_key = text::full_lower(entry.key);
      if (lower == *own_key && !exempt_names.contains(lower)) findings.push_back(finding_at_key(entry, SelfReference{}));
      continue;
    }
    if (extra_keys_b.contains(lower)) continue;
    // Unknown references are passed over when they have no lower-case letter, are exempt or hold
    // two or more spaces. So MY_KEY and "some longer text" stay silent, while my_key and "my key"
    // are reported.
    if (!has_lower_case_letter(reference) || exempt_names.contains(lower) || count_spaces(reference) >= 2) continue;
    findings.push_back(finding_at_key(entry, MissingReference{reference}));
  }
}

LocalisationDiagnostic file_finding(std::string file, std::string message, std::string_view code,
                                    std::uint64_t line = 1) {
  return LocalisationDiagnostic{std::move(file), std::move(message), std::nullopt, code, line, 1, Severity::Error};
}

}  // namespace

void check_key_chars(const LocalisationEntry& entry, std::vector<EntryFinding>& findings) {
  for (const char c : entry.key) {
    if (!loc_string::is_key_char(c)) {
      findings.push_back(finding_at_key(entry, InvalidKeyCharacters{}));
      // Leaving at the first bad character keeps several of them from giving several findings.
      return;
    }
  }
}

std::vector<EntryFinding> check_entries(const LocalisationFile& file, const KeyLookup& known_keys,
                                        const KeyLookup& extra_keys_a, const KeyLookup& extra_keys_b,
                                        const support::TextSet& exempt_names) {
  std::vector<EntryFinding> findings;
  for (const LocalisationEntry& entry : file.entries) {
    check_key_chars(entry, findings);
    // This finding points at the offending character, not at the key like the others.
    if (entry.unexpected_char)
      findings.push_back(EntryFinding{entry.key, std::nullopt, UnexpectedCharacters{}, entry.unexpected_char->line,
                                      entry.unexpected_char->column});
    check_quotes(entry, findings);
    check_references(entry, known_keys, extra_keys_a, extra_keys_b, exempt_names, findings);
    // The whole value must match, in this exact case, with or without quotes. A trailing comment
    // prevents the match, because it stays part of the trimmed value.
    const std::string_view p = strip_quotes(text::trim(entry.value));
    if (p == "TODO_CD" || p == "REPLACE_ME") findings.push_back(finding_at_key(entry, Placeholder{}));
  }
  return findings;
}

// Takes the finding by value so that its fix can be moved out; the key is only viewed and stays
// valid until the return.
LocalisationDiagnostic entry_diagnostic(EntryFinding finding, std::string_view language, std::string_view path) {
  LocalisationDiagnostic out;
  out.file = std::string(path);
  out.line = finding.line;
  out.column = finding.column;
  out.fix = std::move(finding.fix);
  const std::string_view key = finding.key;
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, MissingReference>) {
          out.code = "QZ225";
          out.severity = Severity::Error;
          out.message = fill("Localisation key \"{}\" references \"{}\" which doesn't exist in {}",
                             {key, kind.reference, language});
        } else if constexpr (std::is_same_v<K, SelfReference>) {
          out.code = "QZ259";
          out.severity = Severity::Error;
          out.message = "This localisation string refers to itself";
        } else if constexpr (std::is_same_v<K, Placeholder>) {
          out.code = "QZ234";
          out.severity = Severity::Information;
          out.message = fill("Localisation key {} is a placeholder for {}", {key, language});
        } else if constexpr (std::is_same_v<K, UnquotedValue>) {
          out.code = "QZ268";
          out.severity = Severity::Warning;
          out.message = fill("Localisation key {} doesn't start and end with double quotes", {key});
        } else if constexpr (std::is_same_v<K, UnexpectedCharacters>) {
          out.code = "QZ275";
          out.severity = Severity::Warning;
          out.message =
              fill("Localisation value for {} contains unexpected characters, and may not render correctly", {key});
        } else {
          // InvalidKeyCharacters is what remains here. A kind added to the variant would also land
          // in this branch and get its code unless it has a branch of its own.
          out.code = "QZ276";
          out.severity = Severity::Warning;
          out.message = fill(
              "Localisation key {} contains invalid characters (spaces or special characters are not allowed)", {key});
        }
      },
      finding.kind);
  return out;
}

const support::TextSet& builtin_command_names() {
  // The language runs this initialiser once even when several threads arrive together. The names
  // are lower-cased the same way as the references compared with them.
  static const support::TextSet names = [] {
    support::TextSet set;
    for (std::string_view name :
         {"Player", "Root", "From", "Prev", "Capital", "Random", "This", "Country", "Ruler", "GetName", "GetName2",
          "GetSpeciesName", "GetSpeciesNamePlural", "GetSpeciesAdj", "GetTitle", "Owner", "Controller",
          "GetGovernmentName", "GetClassName", "GetAdj", "GetIcon", "GetRegnalName", "Date", "GetDate"})
      set.insert(text::full_lower(name));
    return set;
  }();
  return names;
}

std::vector<LocalisationDiagnostic> check_file(const LocalisationFile& file, std::string_view path,
                                               const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                                               const KeyLookup& extra_keys_b, const support::TextSet& exempt_names,
                                               bool lacks_bom) {
  std::vector<LocalisationDiagnostic> out;
  // Files derived from CSV skip the header and file name rules, but still go through the checks
  // below.
  if (!file.is_csv) {
    // The issue is a local copy, which lets the visitor move the path out of it.
    if (auto issue = file_name_language_issue(file.path, file.header)) {
      std::visit(
          [&](auto& found) {
            using I = std::decay_t<decltype(found)>;
            if constexpr (std::is_same_v<I, UnknownHeaderLanguage>) {
              out.push_back(file_finding(
                  std::move(found.path),
                  "Localisation file should start with \"l_language:\" on the first line (or a comment)", "QZ256"));
            } else if constexpr (std::is_same_v<I, NoLanguageInFileName>) {
              out.push_back(file_finding(
                  std::move(found.path),
                  "Localisation file name should contain (and ideally end with) \"l_language.yml\"", "QZ255"));
            } else {
              out.push_back(file_finding(
                  std::move(found.path),
                  fill("Localisation file's name has language {} doesn't match the header language {}",
                       {capitalised_name(found.name_language), capitalised_name(found.header_language)}),
                  "QZ257"));
            }
          },
          *issue);
    }
  }
  if (lacks_bom)
    out.push_back(file_finding(std::string(path), "Localisation files must be UTF-8 BOM, this file is not", "QZ254"));
  for (const LocLineError& error : file.line_errors) {
    out.push_back(file_finding(
        std::string(path),
        error_codes::code_message(error_codes::CodeRecord{"QZ001", "Localisation file parse error: {}"},
                                  {std::string_view(error.message)}),
        "QZ001", error.line));
  }
  const std::string_view language = language_name(file.language);
  for (EntryFinding& finding : check_entries(file, known_keys, extra_keys_a, extra_keys_b, exempt_names))
    out.push_back(entry_diagnostic(std::move(finding), language, path));
  return out;
}

// The result runs parallel to the files. When several entries share a path, only the first wanted
// one without the mark is flagged, so the problem is not repeated for each.
std::vector<bool> byte_order_mark_flags(std::span<const LocalisationFile> files, const LanguageFilter& language_filter) {
  std::vector<bool> flags(files.size(), false);
  support::TextSet seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LocalisationFile& file = files[i];
    // Skipping before the path is recorded matters: a filtered-out file would otherwise use up the
    // flag of a wanted file with the same path. Files of unknown language pass the filter, as in
    // check_files_parallel.
    if (language_filter && file.language != Language::Unknown && !language_wanted(language_filter, file.language))
      continue;
    if (file.encoding == kEncodingUtf8Bom || file.encoding == kEncodingUnknown) continue;
    // insert reports true only for a path not seen before.
    flags[i] = seen.insert(file.path).second;
  }
  return flags;
}

std::vector<LocalisationDiagnostic> check_files_parallel(std::span<const LocalisationFile> files,
                                                         const std::vector<bool>& flags,
                                                         const LanguageFilter& language_filter,
                                                         const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                                                         const KeyLookup& extra_keys_b) {
  const support::TextSet& builtins = builtin_command_names();
  // Each task writes only its own slot, so no lock is needed, and joining the slots by index gives
  // the same order however the tasks are scheduled.
  std::vector<std::vector<LocalisationDiagnostic>> per_file(files.size());
  support::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    const LocalisationFile& file = files[i];
    if (language_filter && file.language != Language::Unknown && !language_wanted(language_filter, file.language))
      return;
    // A flag list shorter than the files counts as false for the rest.
    per_file[i] = check_file(file, file.path, known_keys, extra_keys_a, extra_keys_b, builtins,
                             i < flags.size() && flags[i]);
  });
  std::size_t total = 0;
  for (const auto& list : per_file) total += list.size();
  std::vector<LocalisationDiagnostic> out;
  out.reserve(total);
  for (auto& list : per_file)
    for (auto& diagnostic : list) out.push_back(std::move(diagnostic));
  return out;
}

std::vector<LocalisationDiagnostic> validate_all_files(std::span<const LocalisationFile> files,
                                                       const LanguageFilter& language_filter,
                                                       const KeyLookup& known_keys, const KeyLookup& extra_keys) {
  const std::vector<bool> flags = byte_order_mark_flags(files, language_filter);
  // The extra keys go in as the second extra set, with the first left empty: they count as defined
  // but are not tested for self-references.
  return check_files_parallel(files, flags, language_filter, known_keys, KeyLookup(), extra_keys);
}

std::vector<LocalisationDiagnostic> validate_files(std::span<const LocalisationFile> files, std::string_view path,
                                                   const KeyLookup& known_keys, const KeyLookup& extra_keys_a,
                                                   const KeyLookup& extra_keys_b) {
  const support::TextSet& builtins = builtin_command_names();
  std::vector<LocalisationDiagnostic> out;
  for (const LocalisationFile& file : files) {
    if (file.is_csv) continue;
    // The given path, not the file's own, labels these findings, and the false flag leaves the
    // byte order mark unreported.
    for (auto& diagnostic : check_file(file, path, known_keys, extra_keys_a, extra_keys_b, builtins, false))
      out.push_back(std::move(diagnostic));
  }
  return out;
}

}  // namespace qelvok::localization::validation
