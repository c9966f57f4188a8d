#pragma once
// Walks over rule trees that find which value sets a rule writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/model.hpp"

namespace qelvok::rules {

// A key of a rule (ASCII lower-cased) and the value set that key writes.
struct ValueSetWrite {
  std::string key;
  std::string value_set;
  friend bool operator==(const ValueSetWrite&, const ValueSetWrite&) = default;
};

// The first value set that the rule tree writes (depth first, document order), if any.
std::optional<std::string> first_written_value_set(const RuleEntry& entry);

// At most this many entries are visited by one collect_value_set_writes walk (a list shared by
// many parents counts at every place).
inline constexpr std::uint64_t kValueSetWriteWalkLimit = 1000000;

// Appends every (key, value set) that the rule tree writes, in document order.
void collect_value_set_writes(const RuleEntry& entry, std::vector<ValueSetWrite>& out);

}  // namespace qelvok::rules
