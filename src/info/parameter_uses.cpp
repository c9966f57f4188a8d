// Parameters whose values are uses: what one file records of them, its filing, and the join of
// the places with the index of the moment.
#include "info/parameter_uses.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "index/dynamic_values.hpp"
#include "index/shared_text.hpp"
#include "info/workspace_info.hpp"
#include "support/hash.hpp"
#include "support/siphash.hpp"
#include "support/text.hpp"

namespace qelvok::info {

static_assert(sizeof(CallArgument) == 24);

std::uint32_t parameter_hash(std::string_view text) {
  std::uint64_t hash = support::kFnvOffsetBasis;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(support::ascii_lower(c));
    hash *= support::kFnvPrime;
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::string_view parameter_reference(std::string_view text) {
  if (text.size() < 3 || text.front() != '$' || text.back() != '$') return {};
  std::string_view name = text.substr(1, text.size() - 2);
  if (name.find('$') != std::string_view::npos) return {};
  name = name.substr(0, name.find('|'));
  return name;
}

namespace {

std::optional<string_table::StringId> statement_text_id(const parser::Value& value) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token->text.exact;
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return quoted->text.exact;
  return std::nullopt;
}

std::string_view unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// A definition of the file that may take parameters, by the range its record gives it.
struct Definition {
  parser::Position start;
  parser::Position end;
  std::string_view type;
  std::string_view name;
};

ParameterDecision decision_of(const KeyUses& keys, std::uint32_t condition, std::uint32_t use) {
  ParameterDecision out;
  out.condition = condition;
  out.any = use == KeyUses::kAny;
  if (use >= KeyUses::kSets && use - KeyUses::kSets < keys.sets.size()) out.templates = keys.sets[use - KeyUses::kSets];
  return out;
}

std::vector<ParameterDecision> decisions_of(const KeyUses& keys, std::uint32_t entry) {
  std::vector<ParameterDecision> out;
  if (entry >= keys.of_entry.size()) return out;
  const std::uint32_t use = keys.of_entry[entry];
  if (use < KeyUses::kChoices) {
    out.push_back(decision_of(keys, 0, use));
    return out;
  }
  for (const KeyUses::Choice& choice : keys.choices_of(entry)) out.push_back(decision_of(keys, choice.condition, choice.use));
  return out;
}

struct Collector {
  const parser::ParsedFile& parsed;
  const string_table::StringTable& table;
  const KeyUses& keys;
  std::span<const Definition> definitions;  // by start
  std::span<const FileReference> references;
  FileParameters& out;
  std::string key_spare;
  std::string value_spare;

  const Definition* definition_at(parser::Position at) const {
    auto after = std::upper_bound(definitions.begin(), definitions.end(), at,
                                  [](parser::Position p, const Definition& d) { return p < d.start; });
    // Definitions rarely nest: the few that start last before the position are looked at.
    for (int tries = 0; tries < 4 && after != definitions.begin(); ++tries) {
      --after;
      if (at <= after->end) return &*after;
    }
    return nullptr;
  }

  ParameterPlace& place(const Definition& definition, ParameterPlace::Kind kind, std::string_view parameter) {
    ParameterPlace& made = out.places.emplace_back();
    made.kind = kind;
    made.type = std::string(definition.type);
    made.definition = std::string(definition.name);
    made.parameter = index::ascii_lower(parameter);
    return made;
  }

  // The types the walk gives the value at `start` (a reference recorded to the text itself).
  void typed_value(const Definition& definition, std::string_view parameter, std::string_view text,
                   parser::Position start) {
    ParameterPlace* made = nullptr;
    for (const FileReference& ref : references) {
      if (ref.full_range.start != start || ref.name != text) continue;
      if (made == nullptr) made = &place(definition, ParameterPlace::Kind::Value, parameter);
      made->types.emplace_back(ref.condition, std::string(ref.type.view()));
    }
  }

  void walk(std::span<const parser::ChildRef> children, const parser::Entry* parent, std::uint32_t parent_index,
            const Definition* inside) {
    for (const parser::ChildRef& ref : children) {
      if (ref.kind == parser::ChildKind::BareValue) {
        const parser::BareValue& bare = parsed.bare_value(ref);
        const Definition* definition = inside != nullptr ? inside : definition_at(bare.start);
        if (std::holds_alternative<parser::Block>(bare.value)) {
          walk(parsed.block(bare.value), nullptr, 0, definition);
          continue;
        }
        if (definition == nullptr) continue;
        const auto id = statement_text_id(bare.value);
        if (!id) continue;
        const auto text = index::text_view(table, *id, value_spare);
        if (!text) continue;
        const std::string_view parameter = parameter_reference(unquoted(*text));
        if (!parameter.empty()) typed_value(*definition, parameter, unquoted(*text), bare.start);
        continue;
      }
      if (ref.kind != parser::ChildKind::Entry) continue;
      const parser::Entry& entry = parsed.entry(ref);
      const Definition* definition = inside != nullptr ? inside : definition_at(entry.start);
      if (definition != nullptr) read_statement(*definition, entry, ref.index, parent, parent_index);
      if (!std::holds_alternative<parser::Block>(entry.value)) continue;
      walk(parsed.block(entry.value), &entry, ref.index, definition);
    }
  }

  // A statement inside a definition: its key or value as one of the definition's parameters.
  void read_statement(const Definition& definition, const parser::Entry& entry, std::uint32_t index,
                      const parser::Entry* parent, std::uint32_t parent_index) {
    if (const auto key = index::text_view(table, entry.key.exact, key_spare)) {
      const std::string_view parameter = parameter_reference(unquoted(*key));
      if (!parameter.empty()) place(definition, ParameterPlace::Kind::Key, parameter).decisions = decisions_of(keys, index);
    }
    const auto id = statement_text_id(entry.value);
    if (!id) return;
    const auto value = index::text_view(table, *id, value_spare);
    if (!value) return;
    const std::string_view text = unquoted(*value);
    // A view of the value's text, which no later read of this statement overwrites.
    const std::string_view parameter = parameter_reference(text);
    if (parameter.empty()) return;
    typed_value(definition, parameter, text, entry.start);
    // Passed on as an argument of a block that may be a call.
    if (parent == nullptr || !keys.may_use(parent_index)) return;
    const auto name = index::text_view(table, entry.key.exact, key_spare);
    if (!name) return;
    std::string argument = index::ascii_lower(unquoted(*name));
    const auto call = index::text_view(table, parent->key.exact, key_spare);
    if (!call) return;
    ParameterPlace& made = place(definition, ParameterPlace::Kind::Passed, parameter);
    made.decisions = decisions_of(keys, parent_index);
    made.call = std::string(unquoted(*call));
    made.call_parameter = std::move(argument);
  }
};

}  // namespace

void append_call_arguments(const parser::ParsedFile& parsed, const string_table::StringTable& table,
                           const parser::Entry& entry, std::vector<CallArgument>& out) {
  std::string key_spare;
  std::string value_spare;
  for (const parser::ChildRef& ref : parsed.block(entry.value)) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& argument = parsed.entry(ref);
    const auto id = statement_text_id(argument.value);
    if (!id) continue;
    const auto value = index::text_view(table, *id, value_spare);
    if (!value) continue;
    const std::string_view text = unquoted(*value);
    // A value that holds a parameter is filled in by the caller's own call.
    if (text.empty() || text.find('$') != std::string_view::npos) continue;
    const auto key = index::text_view(table, argument.key.exact, key_spare);
    if (!key || key->empty()) continue;
    parser::Position at = argument.value_start;
    if (text.size() != value->size() && at.column < parser::kMaxColumn) ++at.column;
    out.push_back(CallArgument{entry.start, at, parameter_hash(unquoted(*key)), parameter_hash(text)});
  }
}

FileParameters collect_file_parameters(const parser::ParsedFile& parsed, const string_table::StringTable& table,
                                       std::span<const NameTemplate> templates,
                                       const index::type_index::TypeCollection& instances, const KeyUses& keys,
                                       std::span<const FileReference> references) {
  FileParameters out;
  std::vector<Definition> definitions;
  for (const auto& [type_key, list] : instances) {
    const std::string_view type = std::string_view(type_key).substr(0, type_key.find('.'));
    if (std::none_of(templates.begin(), templates.end(), [&](const NameTemplate& t) { return t.type_name == type; }))
      continue;
    for (const index::type_index::FoundInstance& found : list)
      definitions.push_back(Definition{{found.line, found.column}, {found.end_line, found.end_column}, type, found.name});
  }
  std::sort(definitions.begin(), definitions.end(),
            [](const Definition& a, const Definition& b) { return a.start < b.start; });
  // The statements of the definitions (a file of none is not walked).
  if (!definitions.empty()) {
    Collector collector{parsed, table, keys, definitions, references, out, {}, {}};
    collector.walk(parsed.children, nullptr, 0, nullptr);
  }
  // The arguments of every block statement that may be a call, taken by the statements' places in
  // the tree, then put in document order of the calls (as the lookup by a call's start needs
  // them), each call's in their own order.
  for (std::uint32_t index = 0; index < parsed.entries.size(); ++index) {
    const parser::Entry& entry = parsed.entries[index];
    if (std::holds_alternative<parser::Block>(entry.value) && keys.may_use(index))
      append_call_arguments(parsed, table, entry, out.arguments);
  }
  const auto by_call = [](const CallArgument& a, const CallArgument& b) { return a.call < b.call; };
  if (!std::is_sorted(out.arguments.begin(), out.arguments.end(), by_call))
    std::stable_sort(out.arguments.begin(), out.arguments.end(), by_call);
  return out;
}

// ---- filing

namespace {

// Whether some decision or type of the places holds only under a condition of the file's guards.
bool conditional(const std::vector<ParameterPlace>& places) {
  for (const ParameterPlace& place : places) {
    for (const ParameterDecision& decision : place.decisions)
      if (decision.condition != 0) return true;
    for (const auto& [condition, type] : place.types)
      if (condition != 0) return true;
  }
  return false;
}

// One place's fields, each text closed by a byte no text holds.
void write_place(support::SipHasher13& hasher, const ParameterPlace& place) {
  hasher.write_byte(static_cast<std::uint8_t>(place.kind));
  for (const std::string_view text : {std::string_view(place.type), std::string_view(place.definition),
                                      std::string_view(place.parameter), std::string_view(place.call),
                                      std::string_view(place.call_parameter)}) {
    hasher.write(text);
    hasher.write_byte(0xFF);
  }
  for (const ParameterDecision& decision : place.decisions) {
    hasher.write_u32(decision.condition);
    hasher.write_byte(decision.any ? 1 : 0);
    for (const std::uint32_t t : decision.templates) hasher.write_u32(t);
    hasher.write_byte(0xFE);
  }
  for (const auto& [condition, type] : place.types) {
    hasher.write_u32(condition);
    hasher.write(type);
    hasher.write_byte(0xFF);
  }
}

std::uint64_t places_digest(std::string_view file, const std::vector<ParameterPlace>& places) {
  support::SipHasher13 hasher;
  hasher.write(file);
  hasher.write_byte(0xFF);
  for (const ParameterPlace& place : places) {
    write_place(hasher, place);
    hasher.write_byte(0xFD);
  }
  return hasher.finish();
}

// The file's places come into (or go out of) what the table was worked out from.
void count_places(WorkspaceInfo& info, std::string_view file, const std::vector<ParameterPlace>& places, bool added) {
  if (places.empty()) return;
  const std::uint64_t digest = places_digest(file, places);
  info.parameter_places_sum += added ? digest : 0 - digest;
  if (conditional(places)) ++info.parameter_places_epoch;
}

}  // namespace

void store_file_parameters(WorkspaceInfo& info, const std::string& file, FileParameters parameters) {
  remove_file_parameters(info, file);
  count_places(info, file, parameters.places, true);
  if (!parameters.places.empty()) info.parameter_places.insert_or_assign(SharedText(file), std::move(parameters.places));
  if (!parameters.arguments.empty())
    info.call_arguments.insert_or_assign(SharedText(file), std::move(parameters.arguments));
}

void remove_file_parameters(WorkspaceInfo& info, std::string_view file) {
  if (const auto found = info.parameter_places.find(file); found != info.parameter_places.end()) {
    count_places(info, file, found->second, false);
    info.parameter_places.erase(found);
  }
  if (const auto found = info.call_arguments.find(file); found != info.call_arguments.end())
    info.call_arguments.erase(found);
}

std::uint64_t file_parameters_digest(const WorkspaceInfo& info, std::string_view file) {
  const auto places = info.parameter_places.find(file);
  const auto arguments = info.call_arguments.find(file);
  if (places == info.parameter_places.end() && arguments == info.call_arguments.end()) return 0;
  support::SipHasher13 hasher;
  if (places != info.parameter_places.end()) {
    for (const ParameterPlace& place : places->second) write_place(hasher, place);
  }
  hasher.write_byte(0xFD);
  if (arguments != info.call_arguments.end()) {
    for (const CallArgument& argument : arguments->second) {
      for (const parser::Position at : {argument.call, argument.value}) {
        hasher.write_u32(at.line);
        hasher.write_u16(at.column);
      }
      hasher.write_u32(argument.key);
      hasher.write_u32(argument.text);
    }
  }
  return hasher.finish();
}

std::span<const CallArgument> recorded_call_arguments(const WorkspaceInfo& info, std::string_view file,
                                                      parser::Position call) {
  const auto found = info.call_arguments.find(file);
  if (found == info.call_arguments.end()) return {};
  const std::vector<CallArgument>& list = found->second;
  const auto first = std::lower_bound(list.begin(), list.end(), call,
                                      [](const CallArgument& a, parser::Position p) { return a.call < p; });
  auto last = first;
  while (last != list.end() && last->call == call) ++last;
  return std::span<const CallArgument>(first, last);
}

// ---- the join

namespace {

struct PlaceRef {
  const ParameterPlace* place;
  std::string_view file;
};

// "type\x1Fname": the key of a callee, its name lower-cased.
std::string callee_key(std::string_view type, std::string_view name) {
  std::string key;
  key.reserve(type.size() + 1 + name.size());
  key += type;
  key += '\x1F';
  for (const char c : name) key += support::ascii_lower(c);
  return key;
}

// The places of every (callee, parameter) as a graph: each node takes what its own places take
// directly, and what the nodes it passes the parameter on to take. A parameter's take is the
// union over the nodes it reaches: worked out once per strongly connected part of the graph (the
// parameters passed round in a circle take what the circle takes), each part after the parts it
// reaches, so every node and edge is read once.
class Resolver {
 public:
  Resolver(const WorkspaceInfo& info, std::span<const NameTemplate> templates, const index::type_index::TypeIndex& index,
           ParameterTable& table)
      : info_(info), templates_(templates), index_(index), table_(table) {
    for (const auto& [file, places] : info.parameter_places) {
      for (const ParameterPlace& place : places) {
        std::string key = callee_key(place.type, place.definition);
        const std::size_t callee_size = key.size();
        key += '\x1F';
        key += place.parameter;
        auto [slot, added] = node_of_.try_emplace(std::move(key), static_cast<std::uint32_t>(nodes_.size()));
        if (added) {
          Node& made = nodes_.emplace_back();
          made.key = slot->first.substr(0, callee_size);
          made.type = place.type;
          made.name = place.definition;
          made.direct.parameter = place.parameter;
        }
        nodes_[slot->second].places.push_back(PlaceRef{&place, file.view()});
      }
    }
  }

  void resolve() {
    for (Node& node : nodes_) read(node);
    const std::vector<ParameterTake> takes = reached();
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      ParameterTake take = takes[components_[n]];
      if (take.templates.empty() && !take.any && take.types.empty() && !take.untold) continue;
      const Node& node = nodes_[n];
      take.parameter = node.direct.parameter;
      take.hash = parameter_hash(take.parameter);
      auto [slot, added] = table_.by_key.try_emplace(node.key, static_cast<std::uint32_t>(table_.callees.size()));
      if (added) table_.callees.push_back(ParameterCallee{node.type, node.name, {}});
      table_.callees[slot->second].parameters.push_back(std::move(take));
    }
  }

 private:
  struct Node {
    std::string key;   // the callee's
    std::string type;
    std::string name;  // as the first place's definition writes it
    std::vector<PlaceRef> places;
    ParameterTake direct;
    std::vector<std::uint32_t> passed_to;
  };

  // The index's answer for the pair, noted in the table.
  bool defined(std::string_view type, std::string_view name) {
    std::string key = callee_key(type, name);
    const auto [slot, added] = asked_.try_emplace(std::move(key), false);
    if (added) {
      slot->second = index_.has_instance_ci(type, name);
      table_.lookups.push_back(ParameterTable::Lookup{SharedText(type), SharedText(index::ascii_lower(name)), slot->second});
    }
    return slot->second;
  }

  // The file's conditions with their evaluator; none when the file has no guards recorded.
  std::optional<FileConditions>& conditions_of(std::string_view file) {
    auto [slot, added] = conditions_.try_emplace(std::string(file));
    if (added) {
      const auto guarded = info_.key_guards.find(file);
      if (guarded != info_.key_guards.end()) {
        slot->second.emplace(guarded->second.guards, templates_, index_);
        note_guard_pairs(guarded->second);
      }
    }
    return slot->second;
  }

  bool holds(std::string_view file, std::uint32_t condition) {
    if (condition == 0) return true;
    // Only a value typed where it names an instance carries the bit, and a `$p$` text names none.
    if ((condition & kNamesInstance) != 0) return false;
    std::optional<FileConditions>& conditions = conditions_of(file);
    return conditions && conditions->holds(condition);
  }

  // The guards' answers stand on whether their pairs name instances, where the file was recorded
  // with these templates; otherwise the table is not kept.
  void note_guard_pairs(const WorkspaceInfo::GuardedFile& record) {
    const bool same = record.recorded_with &&
                      std::equal(record.recorded_with->name_templates.begin(), record.recorded_with->name_templates.end(),
                                 templates_.begin(), templates_.end());
    if (!same) {
      table_.reusable = false;
      return;
    }
    for (const std::uint32_t id : record.names) {
      if (id >= info_.guard_names.keys.size()) {
        table_.reusable = false;
        continue;
      }
      const TemplateKey& pair = info_.guard_names.keys[id];
      (void)defined(pair.type_name.view(), pair.lower_name.view());
    }
  }

  // The decision that holds (none where none does).
  const ParameterDecision* decided(const ParameterPlace& place, std::string_view file) {
    for (const ParameterDecision& decision : place.decisions)
      if (holds(file, decision.condition)) return &decision;
    return nullptr;
  }

  static void merge(ParameterTake& into, const ParameterTake& from) {
    into.any = into.any || from.any;
    into.untold = into.untold || from.untold;
    for (const std::uint32_t t : from.templates)
      if (std::find(into.templates.begin(), into.templates.end(), t) == into.templates.end()) into.templates.push_back(t);
    for (const std::string& type : from.types)
      if (std::find(into.types.begin(), into.types.end(), type) == into.types.end()) into.types.push_back(type);
  }

  // The node's own places, read against the index: what they take, and where they pass it on.
  void read(Node& node) {
    for (const PlaceRef& ref : node.places) {
      const ParameterPlace& place = *ref.place;
      if (place.kind == ParameterPlace::Kind::Value) {
        for (const auto& [condition, type] : place.types)
          if (holds(ref.file, condition) &&
              std::find(node.direct.types.begin(), node.direct.types.end(), type) == node.direct.types.end())
            node.direct.types.push_back(type);
        continue;
      }
      if (place.kind == ParameterPlace::Kind::Key) {
        read_key(node, place, ref.file);
        continue;
      }
      // Passed on: to the parameter of the callee the call's key names, where it is a call.
      const ParameterDecision* decision = decided(place, ref.file);
      if (decision == nullptr) continue;
      for (std::uint32_t t = 0; t < templates_.size(); ++t) {
        if (!decision->any &&
            std::find(decision->templates.begin(), decision->templates.end(), t) == decision->templates.end())
          continue;
        const NameTemplate& tmpl = templates_[t];
        const auto middle = references::template_middle(place.call, tmpl);
        if (!middle) continue;
        // Only a callee with places of its own has a node: the index is asked of those alone.
        std::string key = callee_key(tmpl.type_name, *middle);
        key += '\x1F';
        key += place.call_parameter;
        const auto target = node_of_.find(key);
        if (target == node_of_.end() || !defined(tmpl.type_name, *middle)) continue;
        node.passed_to.push_back(target->second);
      }
    }
  }

  // A key: a call of what the templates that may make it there make of the value. A key no
  // template makes (plain text, as a flag's name; or a key some template makes only under
  // conditions none of which holds now) takes nothing. Only a key some template may make under
  // conditions that cannot be answered (the file's guards are not at hand) cannot be told.
  void read_key(Node& node, const ParameterPlace& place, std::string_view file) {
    const ParameterDecision* decision = decided(place, file);
    if (decision != nullptr) {
      if (decision->any || !decision->templates.empty())
        merge(node.direct, ParameterTake{{}, 0, decision->templates, decision->any, {}, false});
      return;
    }
    const bool may_call = std::any_of(place.decisions.begin(), place.decisions.end(), [](const ParameterDecision& d) {
      return d.any || !d.templates.empty();
    });
    if (may_call && !answerable(file)) node.direct.untold = true;
  }

  // Whether the file's conditions can be answered (its guards are recorded).
  bool answerable(std::string_view file) { return conditions_of(file).has_value(); }

  // Each node's strongly connected part (`components_`) and each part's take: its nodes' own takes
  // and those of the parts it reaches. Parts are numbered in the order they close, every part
  // after those it reaches (an iterative Tarjan walk).
  std::vector<ParameterTake> reached() {
    constexpr std::uint32_t kUnseen = UINT32_MAX;
    const std::size_t count = nodes_.size();
    std::vector<std::uint32_t> order(count, kUnseen);
    std::vector<std::uint32_t> low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<std::uint32_t> stack;
    components_.assign(count, kUnseen);
    std::vector<ParameterTake> takes;
    std::uint32_t next = 0;
    struct Frame {
      std::uint32_t node;
      std::size_t edge;
    };
    std::vector<Frame> frames;
    for (std::uint32_t root = 0; root < count; ++root) {
      if (order[root] != kUnseen) continue;
      frames.push_back(Frame{root, 0});
      order[root] = low[root] = next++;
      stack.push_back(root);
      on_stack[root] = true;
      while (!frames.empty()) {
        Frame& frame = frames.back();
        const Node& node = nodes_[frame.node];
        if (frame.edge < node.passed_to.size()) {
          const std::uint32_t to = node.passed_to[frame.edge++];
          if (order[to] == kUnseen) {
            order[to] = low[to] = next++;
            stack.push_back(to);
            on_stack[to] = true;
            frames.push_back(Frame{to, 0});
          } else if (on_stack[to]) {
            low[frame.node] = std::min(low[frame.node], order[to]);
          }
          continue;
        }
        const std::uint32_t done = frame.node;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[done]);
        if (low[done] != order[done]) continue;
        // `done` roots a part: its members are on the stack above it.
        const auto part = static_cast<std::uint32_t>(takes.size());
        ParameterTake take;
        const std::size_t first = static_cast<std::size_t>(
            std::find(stack.rbegin(), stack.rend(), done).base() - stack.begin()) - 1;
        for (std::size_t i = first; i < stack.size(); ++i) {
          components_[stack[i]] = part;
          on_stack[stack[i]] = false;
        }
        for (std::size_t i = first; i < stack.size(); ++i) {
          const Node& member = nodes_[stack[i]];
          merge(take, member.direct);
          for (const std::uint32_t to : member.passed_to)
            if (components_[to] != part) merge(take, takes[components_[to]]);
        }
        stack.resize(first);
        std::sort(take.templates.begin(), take.templates.end());
        takes.push_back(std::move(take));
      }
    }
    return takes;
  }

  const WorkspaceInfo& info_;
  std::span<const NameTemplate> templates_;
  const index::type_index::TypeIndex& index_;
  ParameterTable& table_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> components_;
  support::TextMap<std::uint32_t> node_of_;
  support::TextMap<bool> asked_;
  std::map<std::string, std::optional<FileConditions>, std::less<>> conditions_;
};

std::shared_ptr<ParameterTable> build_table(const WorkspaceInfo& info, std::span<const NameTemplate> templates,
                                            const index::type_index::TypeIndex& index) {
  auto table = std::make_shared<ParameterTable>();
  table->places_sum = info.parameter_places_sum;
  table->places_epoch = info.parameter_places_epoch;
  table->templates.assign(templates.begin(), templates.end());
  if (!info.parameter_places.empty()) Resolver(info, templates, index, *table).resolve();
  return table;
}

// Whether the kept table still answers for the info, the templates and the index.
bool still_answers(const ParameterTable& table, const WorkspaceInfo& info, std::span<const NameTemplate> templates,
                   const index::type_index::TypeIndex& index) {
  if (!table.reusable || table.places_sum != info.parameter_places_sum ||
      table.places_epoch != info.parameter_places_epoch)
    return false;
  if (!std::equal(table.templates.begin(), table.templates.end(), templates.begin(), templates.end())) return false;
  return std::all_of(table.lookups.begin(), table.lookups.end(), [&](const ParameterTable::Lookup& lookup) {
    return index.has_instance_lower(lookup.type, lookup.lower_name) == lookup.found;
  });
}

}  // namespace

const ParameterCallee* ParameterTable::find(std::string_view type, std::string_view name) const {
  const auto found = by_key.find(callee_key(type, name));
  return found != by_key.end() ? &callees[found->second] : nullptr;
}

std::shared_ptr<const ParameterTable> parameter_table(const WorkspaceInfo& info, std::span<const NameTemplate> templates,
                                                      const index::type_index::TypeIndex& index) {
  if (!info.parameter_table_cell) return build_table(info, templates, index);
  ParameterTableCell& cell = *info.parameter_table_cell;
  std::lock_guard lock(cell.mutex);
  if (!cell.value || !still_answers(*cell.value, info, templates, index)) cell.value = build_table(info, templates, index);
  return cell.value;
}

std::vector<ParameterCallee> parameter_callees(const WorkspaceInfo& info, std::span<const NameTemplate> templates,
                                               const index::type_index::TypeIndex& index) {
  return build_table(info, templates, index)->callees;
}

}  // namespace qelvok::info
