/*
 * Loads a directory of rules files into one finished rule set plus the findings made on the way.
 * Files are read and converted in parallel, each into its own result, and then merged on the
 * calling thread in listing order. After the merge come the log modifiers, the post-processing,
 * the build step and the check for undefined references, in that order. The parallel tasks share
 * the byte counter, while a file that fails to load adds a finding and the load goes on.
 */
#include "rules/load.hpp"

#include <exception>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "parser/parser.hpp"
#include "profiling/log.hpp"
#include "rules/aliases.hpp"
#include "rules/converter.hpp"
#include "rules/directives.hpp"
#include "rules/load_read.hpp"
#include "rules/merge.hpp"
#include "rules/post_process.hpp"
#include "support/parallel.hpp"
#include "support/text.hpp"

namespace qelvok::rules {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoadTarget = "qelvok_rules::load";
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Judges by the file name alone, in any ASCII letter case, whatever directory the file is in.
bool is_folders_file(const fs::path& path) {
  const std::string name = path.filename().native();
  return name.size() == 11 && support::ascii_iequals(name, "folders.qzt");
}

// UTF-8 continuation bytes have the form 10xxxxxx, and an offset on one would cut a character in
// half. For the two bytes C3 A9, offsets 0 and 2 are boundaries and 1 is not. The end of the text
// counts as a boundary.
bool on_char_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() ||
         (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

// Adds the file's size to the load's byte counter, unless that would take it past the budget.
bool charge_bytes(std::atomic<std::uint64_t>& counter, std::uint64_t size, std::uint64_t budget) {
  // Relaxed order is enough because the counter guards no other data; what matters is that each
  // addition is atomic.
  std::uint64_t old_total = counter.load(std::memory_order_relaxed);
  while (true) {
    // Saturates instead of wrapping, since a wrapped sum would look small and pass the budget
    // test.
    const std::uint64_t new_total = size > kNoLimit - old_total ? kNoLimit : old_total + size;
    // A refused file adds nothing to the counter, so a smaller one may still fit: with a budget of
    // 100 and 90 used, 20 is refused and a later 10 is accepted.
    if (new_total > budget) return false;
    // A failed exchange puts the current total into old_total, so the next round tests the budget
    // against fresh numbers.
    if (counter.compare_exchange_weak(old_total, new_total, std::memory_order_relaxed)) return true;
  }
}

// Parses and converts one rules file, with the findings of its parse errors, directive
// comments and alias keys, its references and its single-alias definition sites.
void load_rules_text(const fs::path& path, std::string_view text,
                     const string_table::StringTable& table, RulesFileResult& result) {
  parser::ParsedFile file = parser::parse_string(text, table);

  for (const parser::ParseError& error : file.errors) {
    result.findings.push_back(parse_error_diagnostic(path, error));
  }

  if (file.comment_text) {
    const std::string_view all = *file.comment_text;
    for (const parser::Comment& comment : file.comments) {
      // Runs before the substr below: reversed offsets would wrap its length, and a start past the
      // end would make it throw, which would cost the whole file.
      if (comment.text_end < comment.text_start || comment.text_end > all.size() ||
          !on_char_boundary(all, comment.text_start) || !on_char_boundary(all, comment.text_end)) {
        continue;
      }
      std::string_view body = all.substr(comment.text_start, comment.text_end - comment.text_start);
      if (auto message = check_directive_line(trim_white_space(body))) {
        result.findings.push_back(make_rules_diagnostic(path, std::move(*message), kCodeDirective,
                                                        comment.start.line, comment.start.column));
      }
    }
  }

  for (AliasKeyFinding& finding : check_alias_keys(file, table)) {
    result.findings.push_back(make_rules_diagnostic(path, std::move(finding.message),
                                                    kCodeMalformedAlias, finding.line,
                                                    finding.column));
  }

  result.rules = convert_file(file, table);

  for (parser::ChildRef child : file.children) {
    collect_references(child, file, table, path, result.references);
  }
  collect_definitions(file, table, path, result.definitions);
}

// A reference of one rules file without the file's path, which its position in the listing
// gives: a large load makes many references and keeps them until the rule set is finished.
struct FileReference {
  std::string name;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  ReferenceKind kind = ReferenceKind::Type;
};

std::vector<FileReference> without_paths(std::vector<RuleReference>&& references) {
  std::vector<FileReference> out;
  out.reserve(references.size());
  for (RuleReference& ref : references) {
    out.push_back(FileReference{std::move(ref.name), ref.line, ref.column, ref.kind});
  }
  // Assigning a new vector gives the storage back at once, which clearing would not do.
  references = std::vector<RuleReference>();
  return out;
}

// The per-file step for every path on the data-parallel pool; `after(i, result)` runs on the
// result of path i as soon as it is made.
template <class After>
std::vector<RulesFileResult> load_files(const std::vector<fs::path>& paths,
                                        const string_table::StringTable& table,
                                        const ScanBudget& budget,
                                        std::atomic<std::uint64_t>& bytes_read, After after) {
  std::vector<RulesFileResult> results(paths.size());
  support::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
    // The vector has its full size before the pool starts and each task writes its own slot, so no
    // lock is needed and results keep the order of the paths whichever file finishes first.
    results[i] = load_rule_file(paths[i], table, budget, bytes_read);
    // Runs on the pool's thread, so the callback must keep to data that belongs to index i.
    after(i, results[i]);
  });
  return results;
}

// The undefined references (QZ601) in reference order, checked in batches so that only a
// batch's references hold a copy of their file's path at once.
std::vector<RulesDiagnostic> undefined_references(
    const std::vector<fs::path>& paths, std::vector<std::vector<FileReference>>& references,
    const RuleSet& rules) {
  constexpr std::size_t kBatch = 4096;
  std::vector<RulesDiagnostic> findings;
  std::vector<RuleReference> batch;
  const auto check = [&] {
    std::vector<RulesDiagnostic> undefined = report_undefined(batch, rules);
    findings.insert(findings.end(), std::make_move_iterator(undefined.begin()),
                    std::make_move_iterator(undefined.end()));
    // Keeps the capacity, so later batches reuse the same storage.
    batch.clear();
  };
  for (std::size_t i = 0; i < references.size(); ++i) {
    for (FileReference& ref : references[i]) {
      batch.push_back(RuleReference{paths[i], std::move(ref.name), ref.line, ref.column, ref.kind});
      if (batch.size() == kBatch) check();
    }
    // Every name of this file has been moved into a batch by now, so its list can be freed before
    // the next file's turn.
    references[i] = std::vector<FileReference>();
  }
  // Checks the last, partly filled batch: 5000 references make one of 4096 and one of 904.
  if (!batch.empty()) check();
  return findings;
}

// Gives the pages of freed memory back to the system. The per-file step runs on the pool's
// threads, whose allocator arenas keep the pages of every parse tree and per-file result freed
// since; the steps after the merge allocate on this thread and cannot reuse them, and the rule
// set is kept for the whole session, so without this the scratch of a load stays resident.
void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// Log modifiers join the merged modifiers unless a rules file or an earlier log line already
// named them.
void add_log_modifiers(RuleSet& rules,
                       std::vector<std::pair<std::string, std::string>>& log_modifiers) {
  if (log_modifiers.empty()) return;
  TextSet names;
  for (const ModifierDef& def : rules.modifiers) names.insert(def.name);
  for (auto& [name, category] : log_modifiers) {
    // The name enters the set before it is moved away below, so a second log line with the same
    // name is refused too.
    if (!names.insert(name).second) continue;
    rules.modifiers.push_back(ModifierDef{std::move(name), std::move(category)});
  }
}

}  // namespace

RulesDiagnostic parse_error_diagnostic(const fs::path& path, const parser::ParseError& error) {
  return make_rules_diagnostic(path, error.message, kCodeParseError, error.line, error.column);
}

std::vector<std::string> read_folder_lines(std::string_view text) {
  std::vector<std::string> folders;
  for (std::string_view line : load_text::split_lines(text)) {
    line = support::trim_white_space(line);
    // Tested after trimming, so an indented '#' line is also a comment.
    if (line.empty() || line.front() == '#') continue;
    folders.emplace_back(line);
  }
  return folders;
}

// Reads lines such as "- tax_rate, Category: country" into the pair tax_rate and country. Lines
// without the lead or the category marker are skipped silently, and duplicates are kept for
// add_log_modifiers to sort out.
std::vector<std::pair<std::string, std::string>> read_modifier_log(std::string_view text) {
  static constexpr std::string_view kLead = "- ";
  static constexpr std::string_view kCategory = ", Category: ";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view line : load_text::split_lines(text)) {
    if (!line.starts_with(kLead)) continue;
    std::string_view rest = line.substr(kLead.size());
    std::size_t at = rest.find(kCategory);
    if (at == std::string_view::npos) continue;
    std::string_view name = support::trim_white_space(rest.substr(0, at));
    std::string_view category = support::trim_white_space(rest.substr(at + kCategory.size()));
    // A name must be one word, while the category may be empty or hold spaces.
    if (name.empty() || load_text::contains_white_space(name)) continue;
    pairs.emplace_back(std::string(name), std::string(category));
  }
  return pairs;
}

// Handles one file from reading to conversion and turns failures into findings instead of letting
// exceptions reach the pool. It may run on several threads at once, with bytes_read as the shared
// counter.
RulesFileResult load_rule_file(const fs::path& path, const string_table::StringTable& table,
                               const ScanBudget& budget, std::atomic<std::uint64_t>& bytes_read) {
  RulesFileResult result;
  try {
    // Zero in the budget means no limit, here and for the total below.
    const std::uint64_t cap = budget.max_read_bytes == 0 ? kNoLimit : budget.max_read_bytes;
    auto read = read_text_file_capped(path, cap);
    if (auto* error = std::get_if<FileScanError>(&read)) {
      profiling::warn(kLoadTarget, "rules file not read", {{"path", path.string()},
                                                          {"reason", error->display()}});
      result.findings.push_back(
          make_rules_diagnostic(path, "read error: " + error->display(), kCodeReadError));
      return result;
    }
    CappedText& capped = std::get<CappedText>(read);

    // Charged after the read, when the size is known, so a file past the budget has been read but
    // its text is dropped. With parallel loading, which files still fit can depend on the order in
    // which they finish.
    if (budget.max_total_bytes != 0 &&
        !charge_bytes(bytes_read, capped.bytes_read, budget.max_total_bytes)) {
      profiling::warn(kLoadTarget, "rules byte budget exceeded; file not loaded",
                      {{"path", path.string()}, {"max_total_bytes", budget.max_total_bytes}});
      result.findings.push_back(
          make_rules_diagnostic(path, "scan byte budget exceeded", kCodeReadError));
      return result;
    }

    // The folder list and the modifier log are plain text and leave before the rules parser; their
    // bytes have already been charged.
    if (is_folders_file(path)) {
      result.rules.folders = read_folder_lines(capped.text);
      return result;
    }
    if (is_modifiers_log(path)) {
      result.log_modifiers = read_modifier_log(capped.text);
      return result;
    }
    std::string text = std::move(capped.text);
    load_rules_text(path, text, table, result);
  } catch (const std::exception& e) {
    // A failure inside one file's step must not end the load: the file counts as not read.
    result = RulesFileResult{};
    // The result was reset first, so no half-converted rules reach the merge. Bytes already
    // charged for the file stay charged.
    result.findings.push_back(
        make_rules_diagnostic(path, std::string("read error: ") + e.what(), kCodeReadError));
  } catch (...) {
    result = RulesFileResult{};
    result.findings.push_back(
        make_rules_diagnostic(path, "read error: unknown failure", kCodeReadError));
  }
  return result;
}

std::vector<RulesFileResult> load_rule_files(const std::vector<fs::path>& paths,
                                             const string_table::StringTable& table,
                                             const ScanBudget& budget,
                                             std::atomic<std::uint64_t>& bytes_read) {
  // The callback does nothing, so these results keep their references with paths, unlike those in
  // load_rules.
  return load_files(paths, table, budget, bytes_read, [](std::size_t, RulesFileResult&) {});
}

LoadedRules load_rules(const fs::path& directory, const string_table::StringTable& table,
                       const ScanBudget& budget) {
  LoadedRules out;
  std::uint64_t allowance = budget.max_files == 0 ? kNoLimit : budget.max_files;
  std::vector<fs::path> paths;
  list_rule_files(directory, paths, out.findings, allowance);

  std::atomic<std::uint64_t> bytes_read{0};
  // Sized before the pool starts, since the callbacks write into it by path index.
  std::vector<std::vector<FileReference>> file_references(paths.size());
  std::vector<RulesFileResult> results =
      load_files(paths, table, budget, bytes_read, [&](std::size_t i, RulesFileResult& result) {
        // Strips the paths as soon as each file is done, so the full references of all files never
        // pile up together.
        file_references[i] = without_paths(std::move(result.references));
      });

  // Every list is sized once, so that the merge moves each definition only once.
  std::size_t definition_count = 0;
  std::size_t log_count = 0;
  {
    std::size_t sites = 0;
    RuleSet& r = out.rules;
    std::size_t sizes[10] = {};
    for (const RulesFileResult& result : results) {
      const RuleSet& f = result.rules;
      // The order here must match the reserve calls below, which pick their sizes by position.
      const std::size_t add[10] = {f.types.size(),  f.aliases.size(), f.single_aliases.size(),
                                   f.enums.size(),  f.complex_enums.size(), f.root_rules.size(),
                                   f.modifiers.size(), f.scopes.size(), f.links.size(),
                                   f.folders.size()};
      for (int i = 0; i < 10; ++i) sizes[i] += add[i];
      definition_count += result.definitions.size();
      sites += f.definition_sites.size();
      log_count += result.log_modifiers.size();
    }
    r.types.reserve(sizes[0]);
    r.aliases.reserve(sizes[1]);
    r.single_aliases.reserve(sizes[2]);
    r.enums.reserve(sizes[3]);
    r.complex_enums.reserve(sizes[4]);
    r.root_rules.reserve(sizes[5]);
    // Leaves room for the log modifiers as well, which add_log_modifiers appends later.
    r.modifiers.reserve(sizes[6] + log_count);
    r.scopes.reserve(sizes[7]);
    r.links.reserve(sizes[8]);
    r.folders.reserve(sizes[9]);
    r.definition_sites.reserve(sites);
  }
  std::vector<DefinitionSite> definitions;
  std::vector<std::pair<std::string, std::string>> log_modifiers;
  definitions.reserve(definition_count);
  log_modifiers.reserve(log_count);
  // Goes by listing order, not by finishing order, so thread timing does not change the order in
  // which files are merged.
  for (std::size_t i = 0; i < results.size(); ++i) {
    RulesFileResult& result = results[i];
    if (!result.rules.definition_sites.empty()) {
      // The number is the file's position in definition_files, and files without sites take none:
      // if the first file has no sites and the second has some, the second gets 0. It must be set
      // before the merge moves the sites away.
      const auto file = static_cast<std::uint32_t>(out.rules.definition_files.size());
      out.rules.definition_files.push_back(paths[i].string());
      for (DefinitionRecord& site : result.rules.definition_sites) site.file = file;
    }
    out.findings.insert(out.findings.end(), std::make_move_iterator(result.findings.begin()),
                        std::make_move_iterator(result.findings.end()));
    merge_converted_file(out.rules, std::move(result.rules));
    definitions.insert(definitions.end(), std::make_move_iterator(result.definitions.begin()),
                       std::make_move_iterator(result.definitions.end()));
    log_modifiers.insert(log_modifiers.end(),
                         std::make_move_iterator(result.log_modifiers.begin()),
                         std::make_move_iterator(result.log_modifiers.end()));
    result = RulesFileResult{};  // released as soon as it is merged
  }
  // Frees the emptied slots themselves before the trim that follows.
  results = std::vector<RulesFileResult>();
  release_free_memory();

  // Waits until every file is merged, so a definition in a rules file wins over the log wherever
  // that file stands in the listing.
  add_log_modifiers(out.rules, log_modifiers);

  // Unexpanded single aliases, placed at their first definition (else on the directory).
  auto unexpanded = post_process(out.rules);
  if (!unexpanded.empty()) {
    TextMap<const DefinitionSite*> first_site;
    // try_emplace keeps the first site of a name. The map points into definitions, which must not
    // grow or be freed while it is in use.
    for (const DefinitionSite& site : definitions) first_site.try_emplace(site.name, &site);
    for (auto& [name, message] : unexpanded) {
      auto it = first_site.find(std::string_view(name));
      if (it != first_site.end()) {
        const DefinitionSite& site = *it->second;
        out.findings.push_back(make_rules_diagnostic(site.file, std::move(message),
                                                     kCodeUnexpanded, site.line, site.column));
      } else {
        out.findings.push_back(make_rules_diagnostic(directory, std::move(message), kCodeUnexpanded));
      }
    }
  }

  build(out.rules);

  // Works on the rule set as the build step left it. The references find their path by index, so
  // paths must be unchanged since the load.
  std::vector<RulesDiagnostic> undefined = undefined_references(paths, file_references, out.rules);
  out.findings.insert(out.findings.end(), std::make_move_iterator(undefined.begin()),
                      std::make_move_iterator(undefined.end()));
  // Releases the remaining scratch lists first, so that the second trim can hand back their pages
  // too.
  file_references = std::vector<std::vector<FileReference>>();
  definitions = std::vector<DefinitionSite>();
  release_free_memory();
  return out;
}

}  // namespace qelvok::rules
