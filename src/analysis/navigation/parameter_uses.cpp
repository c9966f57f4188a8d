/*
 * Finds where a value passed to a parameter of a called block names an entity, in both directions.
 * From an entity, tree_calls picks the blocks that call given callees, tree_call_arguments reads
 * one call's arguments, and read_call_arguments sorts them into uses and values that cannot be
 * told. From a cursor, parameter_value_use_at goes from the value back to the entity. Both
 * directions use named_by and give no use when a value could mean several entities. Templates are
 * known by index, so the template lists passed in must be the same list in the same order.
 */
#include "analysis/navigation/parameter_uses.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "index/collect.hpp"
#include "index/dynamic_values.hpp"
#include "info/references.hpp"
#include "info/workspace_info.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

// Cuts a type at its first dot: "a.b.c" gives "a". Without a dot the search gives npos and the
// whole text is kept.
std::string_view type_of(std::string_view type) { return type.substr(0, type.find('.')); }

// Whether the take lets template `t` make a call of the value.
bool takes_template(const info::ParameterTake& take, std::uint32_t t) {
  // The take's template indices must be in ascending order for this search.
  return take.any || std::binary_search(take.templates.begin(), take.templates.end(), t);
}

// Only the take's own types are cut at the dot, so the type asked for must come without one. The
// comparison minds letter case.
bool takes_type(const info::ParameterTake& take, std::string_view type) {
  return std::any_of(take.types.begin(), take.types.end(), [&](const std::string& t) { return type_of(t) == type; });
}

// The entities of the index the value names as the take reads it.
std::vector<UsedEntity> named_by(const info::ParameterTake& take, std::string_view value,
                                 std::span<const info::NameTemplate> templates,
                                 const index::type_index::TypeIndex& types) {
  std::vector<UsedEntity> out;
  const auto add = [&](std::string_view type, std::string_view name) {
    UsedEntity made{std::string(type), std::string(name)};
    // Two templates, or a template and a type, may lead to the same instance. Names that differ
    // only in ASCII case count as one, and the first spelling met is kept.
    const auto same = [&](const UsedEntity& e) {
      return e.type_name == made.type_name && support::ascii_iequals(e.name, made.name);
    };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back(std::move(made));
  };
  for (std::uint32_t t = 0; t < templates.size(); ++t) {
    if (!takes_template(take, t)) continue;
    const auto middle = info::references::template_middle(value, templates[t]);
    // A template that fits the value is not enough: the name left in the middle must also be a
    // known instance of the template's type.
    if (middle && types.has_instance_ci(templates[t].type_name, *middle)) add(templates[t].type_name, *middle);
  }
  // Besides the templates, the take may read the whole value as the bare name of an instance.
  for (const std::string& type : take.types)
    if (types.has_instance_ci(type_of(type), value)) add(type_of(type), value);
  return out;
}

// A text the value may be when it names the entity, with the characters before the name in it.
struct Spelling {
  std::string text;
  std::uint32_t before = 0;
};

// The spellings of the entity's name in a value the take reads as the entity (`every`: as any
// template of its type and as the bare name, whatever the take reads).
std::vector<Spelling> spellings(const info::ParameterTake& take, const ParameterEntity& entity, bool every) {
  // With the prefix "on_", the suffix "_end" and the name "Raid", a template gives the text
  // "on_Raid_end" with 3 characters before the name. That offset later places the use on the name
  // and not on the start of the value.
  std::vector<Spelling> out;
  for (std::uint32_t t = 0; t < entity.templates.size(); ++t) {
    const info::NameTemplate& tmpl = entity.templates[t];
    if (tmpl.type_name != entity.type_name || !(every || takes_template(take, t))) continue;
    out.push_back(Spelling{tmpl.prefix + std::string(entity.instance_name) + tmpl.suffix,
                           support::paths::char_count(tmpl.prefix)});
  }
  if (every || takes_type(take, entity.type_name)) out.push_back(Spelling{std::string(entity.instance_name), 0});
  return out;
}

// Arguments carry a hash of their text and not the text itself, so equal hashes are the whole test
// here. The result points into the list, which must outlive it.
const Spelling* spelt(const std::vector<Spelling>& list, std::uint32_t text) {
  for (const Spelling& spelling : list)
    if (info::parameter_hash(spelling.text) == text) return &spelling;
  return nullptr;
}

// The first parameter that matches with ASCII case ignored wins. The pointer is into the callee
// and lasts only as long as it does.
const info::ParameterTake* take_of(const info::ParameterCallee& callee, std::string_view parameter) {
  for (const info::ParameterTake& take : callee.parameters)
    if (support::ascii_iequals(take.parameter, parameter)) return &take;
  return nullptr;
}

// Gives no id for a block or any other value that is not a single word, so callers also use it to
// test for one.
std::optional<string_table::StringId> word_id(const parser::Value& value) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token->text.exact;
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return quoted->text.exact;
  return std::nullopt;
}

// Both ends count, so a position just behind the last character is still inside. Neighbours that
// touch can therefore both hold the same position.
bool within(parser::Position start, parser::Position end, parser::Position at) { return start <= at && at <= end; }

// The block-valued statement that starts at `call`.
const parser::Entry* call_entry(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                parser::Position call) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      const parser::BareValue& bare = file.bare_value(ref);
      // A miss inside a bare block does not end the search: the loop goes on to the next sibling.
      if (std::holds_alternative<parser::Block>(bare.value) && within(bare.start, bare.end, call))
        if (const auto* found = call_entry(file.block(bare.value), file, call)) return found;
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    if (!std::holds_alternative<parser::Block>(entry.value) || !within(entry.start, entry.value_end, call)) continue;
    if (entry.start == call) return &entry;
    // Once a statement's range holds the position, only the blocks inside it are searched, and its
    // later siblings are not tried.
    return call_entry(file.block(entry.value), file, call);
  }
  return nullptr;
}

// The statement whose word or quoted value holds `at`, with the block-valued statement around it.
struct ArgumentAt {
  const parser::Entry* argument = nullptr;
  const parser::Entry* call = nullptr;
};

std::optional<ArgumentAt> argument_at(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                      const parser::Entry* parent, parser::Position at) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      const parser::BareValue& bare = file.bare_value(ref);
      // A bare block has no key and so cannot be a call. Passing no parent makes a word statement
      // directly inside it give nothing, while keyed blocks deeper down become parents again.
      if (std::holds_alternative<parser::Block>(bare.value) && within(bare.start, bare.end, at))
        return argument_at(file.block(bare.value), file, nullptr, at);
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    if (!within(entry.start, entry.value_end, at)) continue;
    if (std::holds_alternative<parser::Block>(entry.value)) return argument_at(file.block(entry.value), file, &entry, at);
    // A statement at the top level has no call around it, and a position on the key or the
    // operator is not on the value. In both cases there is no argument to give.
    if (parent == nullptr || !word_id(entry.value) || !within(entry.value_start, entry.value_end, at)) return std::nullopt;
    return ArgumentAt{&entry, parent};
  }
  return std::nullopt;
}

std::string_view without_quotes(std::string_view text) {
  // The size test keeps a lone quote as it is, since one character cannot be both the opening and
  // the closing quote. A pair with nothing between becomes empty.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

// Keeps the callees with at least one parameter that could take the entity, in their given order.
// The pointers are into the span passed in, so its storage must stay in place while they are used.
std::vector<const info::ParameterCallee*> callees_for(std::span<const info::ParameterCallee> callees,
                                                      const ParameterEntity& entity) {
  std::vector<const info::ParameterCallee*> out;
  for (const info::ParameterCallee& callee : callees) {
    const bool takes = std::any_of(callee.parameters.begin(), callee.parameters.end(), [&](const info::ParameterTake& take) {
      // A parameter whose reading cannot be told is kept as well, because read_call_arguments may
      // have to report its values as untold.
      if (take.untold || takes_type(take, entity.type_name)) return true;
      for (std::uint32_t t = 0; t < entity.templates.size(); ++t)
        if (entity.templates[t].type_name == entity.type_name && takes_template(take, t)) return true;
      return false;
    });
    if (takes) out.push_back(&callee);
  }
  return out;
}

// The take is a blank one because asking for every spelling ignores what it reads. The hashes
// cover each template of the entity's type and the bare name, so they serve as a first filter for
// any callee.
std::vector<std::uint32_t> spelling_hashes(const ParameterEntity& entity) {
  std::vector<std::uint32_t> out;
  for (const Spelling& spelling : spellings(info::ParameterTake{}, entity, true))
    out.push_back(info::parameter_hash(spelling.text));
  return out;
}

// Each argument that belongs to a parameter ends in one of three ways: a use when its spelling is
// the entity's and nothing else's, an untold value when it spells the entity but its meaning is in
// doubt, or nothing.
void read_call_arguments(const info::ParameterCallee& callee, std::span<const info::CallArgument> arguments,
                         const std::shared_ptr<const std::string>& file, const ParameterEntity& entity,
                         std::vector<UseSite>& uses, std::vector<UntoldValue>& untold) {
  const std::uint32_t width = support::paths::char_count(entity.instance_name);
  for (const info::ParameterTake& take : callee.parameters) {
    std::optional<std::vector<Spelling>> told;
    std::optional<std::vector<Spelling>> every;
    for (const info::CallArgument& argument : arguments) {
      if (argument.key != take.hash) continue;
      // Both lists of spellings are built at the first argument that needs them and kept for the
      // rest of this parameter's arguments. A parameter that gets no argument costs no spellings.
      if (!told) told = spellings(take, entity, false);
      const Spelling* spelling = spelt(*told, argument.text);
      // A value that names instances of several types as the place reads it, or that some place
      // reads where nothing can be told, cannot be told.
      bool unsure = take.untold;
      if (spelling != nullptr && !unsure && entity.types != nullptr) {
        // The spelling's text stands in for the argument's, of which only the hash is at hand. If
        // the same text also names another instance, the value is in doubt. Without an index this
        // check is left out.
        for (const UsedEntity& named : named_by(take, spelling->text, entity.templates, *entity.types)) {
          if (named.type_name == entity.type_name && support::ascii_iequals(named.name, entity.instance_name)) continue;
          unsure = true;
        }
      }
      if (!unsure && spelling != nullptr) {
        parser::Position at = argument.value;
        // A value at column 10 with 3 characters before the name puts the name at column 13, and a
        // name of 4 characters then ends at 17. Both sums are capped before the cast to 16 bits so
        // that they cannot wrap.
        at.column = static_cast<std::uint16_t>(std::min<std::uint32_t>(at.column + spelling->before, parser::kMaxColumn));
        parser::Position end = at;
        end.column = static_cast<std::uint16_t>(std::min<std::uint32_t>(at.column + width, parser::kMaxColumn));
        uses.push_back(UseSite{file, info::Range{at, end}, info::Range{at, end}});
        continue;
      }
      if (!unsure) continue;
      // In doubt, the value is compared with every spelling of the entity, whatever this parameter
      // reads, since a parameter that cannot be told may have no spellings of its own. Values that
      // match none of them are dropped without a report.
      if (!every) every = spellings(take, entity, true);
      if (spelt(*every, argument.text) != nullptr) untold.push_back(UntoldValue{file, argument.call, callee.name, take.parameter});
    }
  }
}

// Scans the flat list of entries, so nested blocks are met without walking the tree. The result
// holds ascending indices into that list, the form tree_calls takes its blocks in.
std::vector<std::uint32_t> callee_blocks(const parser::ParsedFile& file, const string_table::StringTable& strings,
                                         std::span<const info::NameTemplate> templates,
                                         const info::ParameterTable& table) {
  std::vector<std::uint32_t> out;
  if (table.callees.empty()) return out;
  // A tree repeats its keys many times: each key text is read once.
  boost::unordered_flat_map<string_table::StringId, bool> calls;
  std::string spare;
  for (std::uint32_t e = 0; e < file.entries.size(); ++e) {
    const parser::Entry& entry = file.entries[e];
    if (!std::holds_alternative<parser::Block>(entry.value)) continue;
    // The slot starts as false, so a key that does not resolve is remembered as no call.
    const auto [slot, added] = calls.try_emplace(entry.key.exact, false);
    if (added) {
      if (const auto key = index::text_view(strings, entry.key.exact, spare)) {
        slot->second = std::any_of(templates.begin(), templates.end(), [&](const info::NameTemplate& tmpl) {
          const auto middle = info::references::template_middle(*key, tmpl);
          // Matching a template alone does not make a call: the name in the middle must also
          // belong to a callee of that template's type in the table.
          return middle && table.find(tmpl.type_name, *middle) != nullptr;
        });
      }
    }
    if (slot->second) out.push_back(e);
  }
  return out;
}

// Works from cheap tests to costly ones: first the values' hashes, then the keys against the
// templates, and only for the blocks left over the rule walk and the collection of instances. The
// result has one list of entry indices per callee, in the order of the callees passed in.
std::vector<std::vector<std::uint32_t>> tree_calls(const parser::ParsedFile& file, std::string_view path,
                                                   std::string_view instances_path, const rules::RuleSet& rules,
                                                   const string_table::StringTable& strings,
                                                   const info::DerivedIndex& derived,
                                                   const index::type_index::TypeIndex* types,
                                                   std::span<const std::uint32_t> blocks,
                                                   std::span<const info::ParameterCallee* const> callees,
                                                   std::span<const std::uint32_t> spelt) {
  std::vector<std::vector<std::uint32_t>> out(callees.size());
  // With nothing to look for, the result still has an empty list for each callee, so a caller can
  // index it by callee.
  if (spelt.empty() || callees.empty() || blocks.empty()) return out;
  std::string spare;
  const auto spells_value = [&](const parser::Entry& entry) {
    const auto id = word_id(entry.value);
    if (!id) return false;
    const auto text = index::text_view(strings, *id, spare);
    const std::string_view value = text ? without_quotes(*text) : std::string_view();
    // An empty value names nothing, and a value with a '$' in it is left out here just as
    // parameter_value_use_at leaves it out.
    return !value.empty() && value.find('$') == std::string_view::npos &&
           std::find(spelt.begin(), spelt.end(), info::parameter_hash(value)) != spelt.end();
  };
  // (callee, template, entry) for every block that passes the entity and whose key a template of
  // a callee's type makes from its name.
  struct Candidate {
    std::size_t callee;
    // An index into the derived name templates, the same list the rule walk gets, so that it can
    // be used to ask about the key afterwards.
    std::size_t tmpl;
    std::uint32_t entry;
  };
  std::vector<Candidate> candidates;
  const auto& templates = derived.name_templates;
  for (const std::uint32_t e : blocks) {
    if (e >= file.entries.size()) continue;
    const parser::Entry& entry = file.entries[e];
    if (!std::holds_alternative<parser::Block>(entry.value)) continue;
    // Any child with a fitting value lets the block through. Which parameter the child's key
    // stands for is not looked at here; read_call_arguments compares the keys.
    const bool passes = std::any_of(file.block(entry.value).begin(), file.block(entry.value).end(),
                                    [&](const parser::ChildRef& ref) {
                                      return ref.kind == parser::ChildKind::Entry && spells_value(file.entry(ref));
                                    });
    if (!passes) continue;
    const auto key = index::text_view(strings, entry.key.exact, spare);
    if (!key) continue;
    for (std::size_t c = 0; c < callees.size(); ++c) {
      for (std::size_t t = 0; t < templates.size(); ++t) {
        if (templates[t].type_name != callees[c]->type) continue;
        const auto middle = info::references::template_middle(*key, templates[t]);
        // With the prefix "on_" and no suffix, the key "on_raid" is a candidate for a callee
        // "Raid" of the template's type, as ASCII case is ignored.
        if (middle && support::ascii_iequals(*middle, callees[c]->name)) candidates.push_back(Candidate{c, t, e});
      }
    }
  }
  // Most of the cost lies below, so a file without candidates leaves before it is walked with the
  // rules.
  if (candidates.empty()) return out;
  // The walk fills this list too, but only the key uses are read afterwards.
  std::vector<info::FileReference> references;
  info::KeyUses keys;
  info::references::collect_rule_walk(file, strings, derived.key_types, rules, path, references,
                                      info::KeyUseRules{derived.name_templates, &derived.key_names, types}, keys);
  // A statement that defines an instance (of any type) is no call.
  std::vector<parser::Position> definitions;
  for (const auto& [type_key, found] : index::collect::collect_type_instances(rules, file, instances_path, strings))
    for (const auto& instance : found) definitions.push_back(parser::Position{instance.line, instance.column});
  // The definitions come grouped by type, and the binary search below needs them by position.
  std::sort(definitions.begin(), definitions.end());
  for (const Candidate& candidate : candidates) {
    const parser::Entry& entry = file.entries[candidate.entry];
    // The rule walk decides per block and template whether the key may be read that way, so a key
    // that merely looks like a call is turned away here.
    if (!keys.allows(candidate.entry, candidate.tmpl) ||
        std::binary_search(definitions.begin(), definitions.end(), entry.start))
      continue;
    std::vector<std::uint32_t>& calls = out[candidate.callee];
    // Two templates may make the same key from one callee. Those candidates follow each other, so
    // looking at the last entry is enough to skip the repeat.
    if (calls.empty() || calls.back() != candidate.entry) calls.push_back(candidate.entry);
  }
  // Each callee's calls in document order.
  for (std::vector<std::uint32_t>& calls : out) {
    // The blocks come in whatever order the caller gave, and entry indices need not follow the
    // text, so the start positions decide. Sorting also brings an entry listed twice in the input
    // together for the erase below.
    std::sort(calls.begin(), calls.end(), [&](std::uint32_t a, std::uint32_t b) {
      return file.entries[a].start < file.entries[b].start;
    });
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  }
  return out;
}

// The position must be the exact start of a statement whose value is a block. Anything else gives
// an empty list, the same result as a call without arguments.
std::vector<info::CallArgument> tree_call_arguments(const parser::ParsedFile& file,
                                                    const string_table::StringTable& strings, parser::Position call) {
  std::vector<info::CallArgument> out;
  if (const parser::Entry* entry = call_entry(file.children, file, call))
    info::append_call_arguments(file, strings, *entry, out);
  return out;
}

// Goes from the cursor to the argument and the block around it, then to the parameters that the
// block's key could call, and last to the entity the value names there. Every doubt on the way
// ends in no answer.
std::optional<UsedEntity> parameter_value_use_at(const parser::ParsedFile& file, std::string_view path,
                                                 const rules::RuleSet& rules, const string_table::StringTable& strings,
                                                 const info::DerivedIndex& derived,
                                                 const index::type_index::TypeIndex& types,
                                                 const info::ParameterTable& callees, parser::Position at) {
  if (callees.callees.empty()) return std::nullopt;
  const auto found = argument_at(file.children, file, nullptr, at);
  if (!found) return std::nullopt;
  const auto key = string_table::resolve(strings, found->argument->key.exact);
  // The id can be read without a test because argument_at returns only statements whose value is a
  // word or quoted.
  const auto value = string_table::resolve(strings, *word_id(found->argument->value));
  const auto call = string_table::resolve(strings, found->call->key.exact);
  if (!key || !value || !call) return std::nullopt;
  const std::string_view text = without_quotes(*value);
  if (text.empty() || text.find('$') != std::string_view::npos) return std::nullopt;
  // The parameter each template would call through the block's key (a callee of the index with
  // that parameter); the file is walked with the rules only when some template would.
  std::vector<std::pair<std::size_t, const info::ParameterTake*>> takes;
  for (std::size_t t = 0; t < derived.name_templates.size(); ++t) {
    const info::NameTemplate& tmpl = derived.name_templates[t];
    const auto middle = info::references::template_middle(*call, tmpl);
    // The name must be a known instance as well as a callee in the table, and the callee must have
    // a parameter of the argument's key.
    if (!middle || !types.has_instance_ci(tmpl.type_name, *middle)) continue;
    const info::ParameterCallee* callee = callees.find(tmpl.type_name, *middle);
    if (callee == nullptr) continue;
    if (const info::ParameterTake* take = take_of(*callee, without_quotes(*key))) takes.emplace_back(t, take);
  }
  if (takes.empty()) return std::nullopt;
  // The callees the block's key calls, as the rule walk lets the templates make it there.
  std::vector<info::FileReference> references;
  info::KeyUses keys;
  info::references::collect_rule_walk(file, strings, derived.key_types, rules, path, references,
                                      info::KeyUseRules{derived.name_templates, &derived.key_names, &types}, keys);
  // The call points into the file's entries, so the distance from their start is the index under
  // which the walk recorded its key.
  const auto entry = static_cast<std::uint32_t>(found->call - file.entries.data());
  std::vector<UsedEntity> named;
  for (const auto& [t, take] : takes) {
    if (!keys.allows(entry, t)) continue;
    // One allowed reading that cannot be told spoils the answer, even when another template has
    // already named an entity.
    if (take->untold) return std::nullopt;
    for (UsedEntity& entity : named_by(*take, text, derived.name_templates, types)) named.push_back(std::move(entity));
  }
  if (named.empty()) return std::nullopt;
  // All readings must agree on one entity. If one template leads to an instance of type "a" and
  // another to one of type "b", there is no answer, even when both have the same name.
  for (const UsedEntity& other : named)
    if (other.type_name != named.front().type_name || !support::ascii_iequals(other.name, named.front().name))
      return std::nullopt;
  // The name is spelled as in the value under the cursor, so its letter case may differ from that
  // of the definition.
  return named.front();
}

}  // namespace qelvok::analysis::navigation
