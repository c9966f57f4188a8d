/*
 * Walks a parsed script tree together with the rules that govern each level, and turns leaf values
 * into link targets. collect_link_candidates starts one Walk at the file's children with no rules.
 * Walk::children and Walk::entry then call each other, handing down the rule list for the next
 * block, and entry appends to the shared output. link_target is the text step that decides whether
 * one rule makes a path of one value.
 */
#include "analysis/links/document_links.hpp"

#include "analysis/semantic/semantic_tokens.hpp"
#include "string_table/string_table.hpp"
#include "support/text.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::analysis::links {

namespace matching = validation::rule_core::matching;

namespace {

// An id that does not resolve reads as an empty text; as a value it then yields no link.
std::string resolved_text(const string_table::StringTable& table, string_table::StringId id) {
  return string_table::resolve(table, id).value_or(std::string());
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// One pair of surrounding double quotes removed.
std::string_view unquote_once(std::string_view text) {
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

struct Walk {
  const parser::ParsedFile& file;
  const validation::ValidationInputs& inputs;
  std::string_view path;
  std::vector<LinkCandidate> out;

  // Having no rules differs from having an empty list: without rules, entry looks them up at each
  // block, while a list that is present, even an empty one, is passed down and stops that lookup.
  void children(std::span<const parser::ChildRef> list, const std::optional<rules::RuleList>& rules) {
    std::optional<matching::RuleList> view;
    if (rules) view = matching::rule_list(*rules, *inputs.rules);
    for (const auto& child : list) {
      if (child.kind == parser::ChildKind::Comment) continue;
      if (child.kind == parser::ChildKind::BareValue) {
        const auto& bare = file.bare_value(child);
        if (parser::value_tag(bare.value) != parser::ValueTag::Block) continue;
        std::optional<rules::RuleList> inner;
        if (rules) inner = rules::RuleList(semantic::value_clause_rules(*rules));
        children(file.block(bare.value), inner);
        continue;
      }
      entry(file.entry(child), view);
    }
  }

  void entry(const parser::Entry& entry, const std::optional<matching::RuleList>& view) {
    const auto key_text = resolved_text(inputs.strings, entry.key.exact);
    const auto key = strip_quotes(key_text);
    std::vector<const rules::RuleEntry*> candidates;
    if (view) {
      candidates = matching::expand_alias_candidates(*inputs.rules, inputs.type_index.get(), key,
                                                     matching::rules_for_key(*view, key, *inputs.rules,
                                                                             inputs.type_index.get()));
    }
    const auto tag = parser::value_tag(entry.value);
    if (tag == parser::ValueTag::Block) {
      const auto block = file.block(entry.value);
      std::optional<rules::RuleList> inner;
      if (view) {
        // A rule list owns its entries, so the rules behind the pointers are copied; inner stays
        // alive in this frame until the recursion below returns.
        std::vector<rules::RuleEntry> copies;
        for (const auto* rule : semantic::child_rules(candidates)) copies.push_back(*rule);
        inner = rules::RuleList(std::move(copies));
      } else {
        // No rules are in force yet, so they are looked up from the path and this block; if none
        // are found, blocks further down try again.
        inner = semantic::resolve_rules_at_first_child(file, inputs, path, block);
      }
      children(block, inner);
      return;
    }
    if (tag != parser::ValueTag::Token && tag != parser::ValueTag::Quoted) return;
    const auto& text_id = tag == parser::ValueTag::Token ? std::get<parser::Token>(entry.value).text.exact
                                                         : std::get<parser::Quoted>(entry.value).text.exact;
    auto value_text = resolved_text(inputs.strings, text_id);
    // tested is a view into value_text, so a target must be built before value_text is moved into
    // the result. The first candidate that gives a target wins.
    const auto tested = support::trim_white_space(unquote_once(value_text));
    for (const auto* candidate : candidates) {
      auto target = link_target(candidate->rule, tested);
      if (!target) continue;
      out.push_back({std::move(value_text), std::move(*target), entry.start.line, entry.start.column});
      return;
    }
  }
};

}  // namespace

std::optional<std::string> link_target(const rules::Rule& rule, std::string_view text) {
  const auto* leaf = std::get_if<rules::LeafRule>(&rule);
  if (leaf == nullptr) return std::nullopt;
  const auto* icon = std::get_if<rules::IconField>(&leaf->right);
  const auto* file_path = std::get_if<rules::FilepathField>(&leaf->right);
  if (icon == nullptr && file_path == nullptr) return std::nullopt;
  if (text.empty() || text.find_first_of("$[<") != std::string_view::npos) return std::nullopt;
  if (icon != nullptr) {
    // Trailing slashes go, so that one slash separates folder and name: gfx/icons// with sword
    // gives gfx/icons/sword.dds.
    std::string_view folder = icon->text;
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder) + "/" + std::string(text) + ".dds";
  }
  std::string target(text);
  // Both additions are tested against the original text, ignoring ASCII case: with extension .dds
  // and prefix gfx/, flags/a becomes gfx/flags/a.dds, while GFX/a.DDS stays as it is.
  if (const auto& extension = file_path->extension; extension && !extension->empty() && !support::ascii_iends_with(text, *extension)) {
    target += *extension;
  }
  if (const auto& prefix = file_path->prefix; prefix && !support::ascii_istarts_with(text, *prefix)) target = *prefix + target;
  return target;
}

std::vector<LinkCandidate> collect_link_candidates(const parser::ParsedFile& file,
                                                   const validation::ValidationInputs& inputs,
                                                   std::string_view path) {
  Walk walk{file, inputs, path, {}};
  // The walk dereferences inputs.rules without a test of its own, so a missing rule set has to end
  // here with an empty result.
  if (inputs.rules) walk.children(file.children, std::nullopt);
  return std::move(walk.out);
}

}  // namespace qelvok::analysis::links
