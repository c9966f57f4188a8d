/*
 * Lets tests build a workspace record file by file and compare two records as strings. A test
 * starts from fresh_info, changes the record with index_text and remove_indexed, and writes it out
 * with dump, which leaves the two reference maps to dump_map. Map entries go through sorted_lines,
 * because equal records may iterate their hash maps differently; lists inside an entry keep their
 * stored order, so a different filing order shows as a difference.
 */
#pragma once
// A canonical text form of a workspace info (independent of hash-map order, keeping the order of
// lists) and the single-file road of the document index path.
#include <string>

#include "../index/collect_test_util.hpp"
#include "../index/index_test_util.hpp"
#include "info/workspace_info.hpp"

namespace qelvok::info::testing {

using index::testing::info_rules;
using index::testing::join;
using index::testing::parse;
using index::testing::sorted_lines;
using index::testing::test_strings;

// The file's list under the key; none when the file has no candidate under it.
inline const std::vector<TemplateCandidate>* file_candidates(const FileTemplateData& data, const TemplateKey& key) {
  // Searches all pairs in turn and returns a pointer into `data`, which is valid only while `data`
  // lives and its candidates stay unchanged.
  for (const auto& [k, list] : data.candidates)
    if (k == key) return &list;
  return nullptr;
}

inline std::string range_text(const Range& r) {
  return std::to_string(r.start.line) + "." + std::to_string(r.start.column) + "-" + std::to_string(r.end.line) + "." +
         std::to_string(r.end.column);
}

inline std::string dump_map(const ReferenceMap& map) {
  std::string out = join(sorted_lines(map.by_type, [](const auto& t) {
    return t.first.str() + ": " + join(sorted_lines(t.second, [](const auto& n) {
             std::string s = n.first.str() + "=[";
             // Sites are written as stored, not sorted: two records that filed the same uses in
             // another order differ here.
             for (const ReferenceSite& site : n.second.sites)
               s += site.name.str() + "@" + site.file.str() + ":" + range_text(site.full_range) + "/" + range_text(site.name_range) + " ";
             return s + "]";
           }), ";");
  }));
  // The listing by file is written as well, so an entry left behind there shows even when the
  // sites by type agree.
  out += "by_file: " + join(sorted_lines(map.by_file, [](const auto& f) {
           std::string s = f.first.str() + "=";
           for (const auto& [type, name] : f.second) s += type.str() + "/" + name.str() + ",";
           return s;
         }), ";");
  return out;
}

inline std::string dump(const WorkspaceInfo& info) {
  std::string out;
  out += "files: " + join(sorted_lines(info.files, [](const auto& f) { return f.first; }), ",") + "\n";
  out += "type_defs: " + join(sorted_lines(info.type_defs, [](const auto& d) {
           std::string s = d.first + "=";
           for (const auto& [file, range] : d.second) s += file + ":" + range_text(range) + ",";
           return s;
         }), ";") + "\n";
  // Each entry is written whatever its count, so a name left at 0 differs from a name that is
  // gone.
  auto counts = [](const TextMap<std::uint64_t>& map) {
    return join(sorted_lines(map, [](const auto& e) { return e.first + "=" + std::to_string(e.second); }), ",");
  };
  out += "event_targets: " + counts(info.event_targets) + "\n";
  out += "variables: " + counts(info.variables) + "\n";
  out += "inline_script_uses: " + counts(info.inline_script_uses) + "\n";
  out += "variable_locations: " + join(sorted_lines(info.variable_locations, [](const auto& e) {
           std::string s = e.first + "=";
           for (const auto& [file, range] : e.second) s += file.str() + ":" + range_text(range) + ",";
           return s;
         }), ";") + "\n";
  out += "references: " + dump_map(info.references) + "\n";
  out += "template_references: " + dump_map(info.template_references) + "\n";
  out += "template_tokens: " + join(sorted_lines(info.template_tokens, [](const auto& e) {
           std::string s = e.first.str() + "=";
           for (const NameToken& t : e.second) s += t.text.str() + ",";
           return s;
         }), ";") + "\n";
  // Gathers the candidates of all parts first, so that one sort covers them and the text does not
  // tell which part a key stood in.
  std::vector<std::pair<TemplateKey, std::vector<TemplateCandidate>>> candidates;
  for (const TemplateCandidateMap& part : info.template_candidates.parts)
    candidates.insert(candidates.end(), part.begin(), part.end());
  // A candidate reads file:token:template, the last two being indices: "a:3:0," is token 3 of file
  // a under name template 0.
  out += "template_candidates: " + join(sorted_lines(candidates, [](const auto& e) {
           std::string s = e.first.type_name.str() + "/" + e.first.lower_name.str() + "=";
           for (const TemplateCandidate& c : e.second)
             s += c.file.str() + ":" + std::to_string(c.token) + ":" + std::to_string(c.template_) + ",";
           return s;
         }), ";") + "\n";
  out += "template_candidate_keys: " + join(sorted_lines(info.template_candidate_keys, [](const auto& e) {
           std::string s = e.first.str() + "=";
           for (const TemplateKey& k : e.second) s += k.type_name.str() + "/" + k.lower_name.str() + ",";
           return s;
         }), ";") + "\n";
  out += "type_index:\n" + index::testing::dump(info.type_index.get());
  return out;
}

// A new record with the fixture rules' variable writers installed.
inline WorkspaceInfo fresh_info() {
  WorkspaceInfo info = new_info();
  reset_for_rules(info, index::variables::variable_value_sets(info_rules()));
  return info;
}

// Fingerprint, pending batch, removal, update and commit of one file, as the document index
// path does it.
inline void index_text(WorkspaceInfo& info, const std::string& file, const std::string& path, const std::string& text) {
  const parser::ParsedFile parsed = parse(text);
  type_index_mut(info).begin_pending(file);
  // Takes out what an earlier call filed under this key, so that filing again replaces it. It runs
  // for a new file too.
  remove_file(info, file);
  update_file(info, file, parsed, test_strings(), info_rules(), path,
              collect_file_types(info_rules(), parsed, path, test_strings()), false);
  // Template uses of a changed name in other files are not brought up to date here; that takes
  // refresh_template_references or recompute_template_references afterwards.
  type_index_mut(info).commit_pending();
}

// The same steps with nothing filed in between. Template references to names the file defined
// likewise stay until the next refresh.
inline void remove_indexed(WorkspaceInfo& info, const std::string& file) {
  type_index_mut(info).begin_pending(file);
  remove_file(info, file);
  type_index_mut(info).commit_pending();
}

}  // namespace qelvok::info::testing
