/*
 * Searches rule trees for fields that write to a value set, in two ways. One search returns the
 * name of the first set written anywhere under an entry, and remembers lists without writes so
 * that shared ones are not searched again. The other collects pairs of lower-cased key and set
 * name; it needs every occurrence, so it revisits shared lists and is bounded by an entry count
 * instead.
 */
#include "rules/walk.hpp"

#include "profiling/log.hpp"
#include "rules/directives.hpp"

namespace qelvok::rules {

namespace {

// The pointer refers to text inside the field, so it is valid only as long as the field is; null
// means the field is of another kind.
const std::string* written_value_set(const Field& field) {
  const auto* set = std::get_if<VariableSetField>(&field);
  return set ? &set->name : nullptr;
}

const std::string* specific_text(const Field& field) {
  const auto* specific = std::get_if<SpecificField>(&field);
  return specific ? &specific->text : nullptr;
}

// Lists shared by several parents (expanded single aliases, expanded markers) are walked once:
// a list that held no write the first time holds none the next time either.
std::optional<std::string> first_written(const RuleEntry& entry, RuleListSeenSet& clean);

std::optional<std::string> first_in_list(const RuleList& list, RuleListSeenSet& clean) {
  if (list.empty() || clean.contains(list.identity())) return std::nullopt;
  for (const RuleEntry& child : list) {
    if (auto found = first_written(child, clean)) return found;
  }
  // Marked only after all children came back without a write. The mark goes by list identity, not
  // content, and the set lasts for one top-level search, during which the entry keeps its lists
  // alive.
  clean.insert(list.identity());
  return std::nullopt;
}

std::optional<std::string> first_written(const RuleEntry& entry, RuleListSeenSet& clean) {
  return std::visit(
      [&](const auto& rule) -> std::optional<std::string> {
        using T = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<T, NodeRule>) {
          // A node's own left side is tested before its children, and a leaf's left side before
          // its right, so the result is the first write in reading order.
          if (const std::string* name = written_value_set(rule.left)) return *name;
          return first_in_list(rule.rules, clean);
        } else if constexpr (std::is_same_v<T, LeafRule>) {
          if (const std::string* name = written_value_set(rule.left)) return *name;
          if (const std::string* name = written_value_set(rule.right)) return *name;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, LeafValueRule>) {
          if (const std::string* name = written_value_set(rule.right)) return *name;
          return std::nullopt;
        } else {
          return first_in_list(rule.rules, clean);
        }
      },
      static_cast<const Rule::variant&>(entry.rule));
}

// Shared lists are counted at every place they stand, so a tree whose lists repeat at every
// level can stand for more entries than memory holds; the walk stops at a fixed number.
struct WriteWalk {
  std::vector<ValueSetWrite>& out;
  std::uint64_t entries_left = kValueSetWriteWalkLimit;
  bool stopped = false;

  void walk(const RuleEntry& entry) {
    // The stop is set on the entry after the last allowed one, so a tree of exactly the limit
    // finishes without a warning.
    if (entries_left == 0) {
      stopped = true;
      return;
    }
    --entries_left;
    if (const auto* leaf = std::get_if<LeafRule>(&entry.rule)) {
      const std::string* key = specific_text(leaf->left);
      const std::string* set = written_value_set(leaf->right);
      if (key != nullptr && set != nullptr) out.push_back({ascii_lower(*key), *set});
      return;
    }
    if (const auto* node = std::get_if<NodeRule>(&entry.rule)) {
      // A bare value has no key of its own, so its write is recorded under the node that directly
      // holds it. The walk below visits the same children again for deeper writes, but records
      // nothing for a bare value, so there are no duplicates.
      if (const std::string* key = specific_text(node->left)) {
        for (const RuleEntry& child : node->rules) {
          const auto* value = std::get_if<LeafValueRule>(&child.rule);
          if (value == nullptr) continue;
          if (const std::string* set = written_value_set(value->right)) {
            out.push_back({ascii_lower(*key), *set});
          }
        }
      }
    }
    if (const RuleList* list = child_list(entry.rule)) {
      for (const RuleEntry& child : *list) {
        walk(child);
        // Unwinds every level at once; otherwise the remaining siblings would still be visited one
        // by one.
        if (stopped) return;
      }
    }
  }
};

}  // namespace

std::optional<std::string> first_written_value_set(const RuleEntry& entry) {
  RuleListSeenSet clean;
  return first_written(entry, clean);
}

void collect_value_set_writes(const RuleEntry& entry, std::vector<ValueSetWrite>& out) {
  WriteWalk walk{out};
  walk.walk(entry);
  // Writes found before the stop stay in out, so the caller gets a partial list along with the
  // warning.
  if (walk.stopped) {
    profiling::warn("qelvok_rules::walk",
                    "value-set writes walk stopped at its entry limit; later writes are not seen",
                    {{"limit", kValueSetWriteWalkLimit}});
  }
}

}  // namespace qelvok::rules
