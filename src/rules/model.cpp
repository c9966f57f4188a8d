/*
 * Gives access to the rule lists nested inside rules, and builds names from references and
 * templates. Because lists are shared, a change descends one level at a time: take writable
 * entries with `unique_rule_list`, find a child through `child_list`, then ask for unique access
 * to that child too.
 */
#include "rules/model.hpp"

namespace qelvok::rules {

// A new rule kind that holds a list must be added to both overloads, or the collecting walk will
// pass over its children.
const RuleList* child_list(const Rule& rule) {
  if (const auto* n = std::get_if<NodeRule>(&rule)) return &n->rules;
  if (const auto* v = std::get_if<ValueClauseRule>(&rule)) return &v->rules;
  if (const auto* s = std::get_if<SubtypeRule>(&rule)) return &s->rules;
  return nullptr;
}

RuleList* child_list(Rule& rule) {
  if (auto* n = std::get_if<NodeRule>(&rule)) return &n->rules;
  if (auto* v = std::get_if<ValueClauseRule>(&rule)) return &v->rules;
  if (auto* s = std::get_if<SubtypeRule>(&rule)) return &s->rules;
  return nullptr;
}

std::vector<RuleEntry>& unique_rule_list(RuleList& list) {
  if (!list.entries_) {
    // The count is dependable only while no other thread copies or drops this list.
    list.entries_ = std::make_shared<std::vector<RuleEntry>>();
  } else if (list.entries_.use_count() != 1) {
    // Copying an entry copies its fields deeply; its own child lists stay shared until a
    // later stage asks for unique access to them in turn.
    list.entries_ = std::make_shared<std::vector<RuleEntry>>(*list.entries_);
  }
  return *list.entries_;
}

namespace {

bool collect_walk(const RuleList& list, const std::function<bool(const RuleEntry&)>& visitor,
                  RuleListSeenSet& seen, std::vector<RuleList>& out) {
  if (list.empty() || seen.contains(list.identity())) return false;
  for (const RuleEntry& entry : list) {
    if (visitor(entry)) return true;
    if (const RuleList* children = child_list(entry.rule)) {
      if (collect_walk(*children, visitor, seen, out)) return true;
    }
  }
  // Recorded only after the entries and children are done, so a stopped walk leaves out the lists
  // on its current path but keeps those already finished.
  seen.insert(list.identity());
  // This copy keeps the array alive, so its address in `seen` cannot be reused, and it also makes
  // `unique_rule_list` copy while `out` exists.
  out.push_back(list);
  return false;
}

}  // namespace

bool collect_rule_lists(const RuleList& root,
                        const std::function<bool(const RuleEntry&)>& visitor,
                        RuleListSeenSet& seen, std::vector<RuleList>& out) {
  return collect_walk(root, visitor, seen, out);
}

std::string type_ref_base(const TypeRef& ref) {
  const std::string& name = std::holds_alternative<type_ref::Simple>(ref)
                                ? std::get<type_ref::Simple>(ref).name
                                : std::get<type_ref::Complex>(ref).name;
  // Without a '.', `find` gives npos and the whole name is returned; "ship.large" gives "ship".
  return name.substr(0, name.find('.'));
}

std::string expand_name_template(const TypeLocalisation& tmpl, std::string_view instance) {
  std::string out = tmpl.prefix;
  out += instance;
  out += tmpl.suffix;
  return out;
}

std::string expand_name_template(const TypeModifier& tmpl, std::string_view instance) {
  std::string out = tmpl.prefix;
  out += instance;
  out += tmpl.suffix;
  return out;
}

}  // namespace qelvok::rules
