// Read-only questions to the type index: instance tests through link and prefix records, and the
// queries by file, position and name. None takes a lock; results that refer into the index stay
// valid while the caller holds its snapshot.
#include <algorithm>
#include <stdexcept>

#include "index/type_index.hpp"

namespace qelvok::index::type_index {

namespace {
// Bounds the recursion of has_instance, so records that point at each other in a circle still end
// in an answer.
constexpr std::uint8_t kRecordDepth = 4;
}  // namespace

// Turns a stored position into an instance, throwing if the position tables and the instance lists
// have drifted apart instead of reading past the end.
const TypeInstance& TypeIndex::instance_at(const InstanceList& list,
                                           std::uint64_t p) const {
  if (p >= list.size())
    throw std::logic_error("type index invariant broken: a position lies outside its instance list");
  return list[p];
}

// ---- instance tests

bool TypeIndex::has_direct_instance(std::string_view type_key, std::string_view name) const {
  // The name must already be lower-cased, because the slots are keyed by folded names; a
  // mixed-case name simply finds nothing.
  auto it = name_index.find(type_key);
  return it != name_index.end() && !it->second.empty() && it->second.contains(name);
}

// Tries the name itself, then the targets of its link records, then its prefix rewrites, and stops
// at the first hit. Each record followed costs one unit of depth; at depth 0 only the direct test
// is left. The name must be lower-cased, as in has_direct_instance.
bool TypeIndex::has_instance(std::string_view type_key, std::string_view name,
                             std::uint8_t depth) const {
  if (has_direct_instance(type_key, name)) return true;
  if (depth == 0) return false;
  if (link_records.empty() && prefix_records.empty()) return false;
  if (!link_records.empty()) {
    if (auto type_it = link_records.find(type_key);
        type_it != link_records.end() && !type_it->second.empty()) {
      if (auto name_it = type_it->second.find(name); name_it != type_it->second.end()) {
        // A link may lead to another type, so the search goes on with the record's own target type
        // and its folded target name.
        for (const LinkRecord& r : name_it->second)
          if (has_instance(r.target_type, r.target_name, static_cast<std::uint8_t>(depth - 1)))
            return true;
      }
    }
  }
  // Prefix records are filed under the base type, so ship.small looks under ship. The recursive
  // test below still uses the full type key, and the rewritten name must exist in the subtype
  // itself.
  const std::string_view base = type_key.substr(0, type_key.find('.'));
  if (prefix_records.empty()) return false;
  auto it = prefix_records.find(base);
  if (it == prefix_records.end() || it->second.empty()) return false;
  for (const PrefixRecord& r : it->second) {
    // The name must be longer than the prefix. With prefix a_ and replacement b_, a_x becomes b_x,
    // but a_ alone is not rewritten.
    if (name.size() <= r.prefix.size() || name.substr(0, r.prefix.size()) != r.prefix) continue;
    std::string rewritten;
    rewritten.reserve(r.replacement.size() + name.size() - r.prefix.size());
    rewritten.append(r.replacement).append(name.substr(r.prefix.size()));
    if (has_instance(type_key, rewritten, static_cast<std::uint8_t>(depth - 1))) return true;
  }
  return false;
}

bool TypeIndex::has_instance_ci(std::string_view type_key, std::string_view name) const {
  LowerName lower(name);
  return has_instance(type_key, lower.view(), kRecordDepth);
}

// Makes the direct test with the shared texts themselves and falls back to the string views only
// when there are records to follow. The caller must have folded the name; nothing here does it.
bool TypeIndex::has_instance_lower(const SharedText& type_key, const SharedText& lower_name) const {
  if (const auto names = name_index.find(type_key);
      names != name_index.end() && !names->second.empty() && names->second.contains(lower_name))
    return true;
  if (link_records.empty() && prefix_records.empty()) return false;
  return has_instance(type_key.view(), lower_name.view(), kRecordDepth);
}

// ---- queries

std::vector<FileInstance> TypeIndex::instances_in_file(std::string_view path) const {
  std::vector<FileInstance> out;
  auto f = file_index.find(path);
  if (f == file_index.end()) return out;
  // Subtype positions are counted as well although the loop below skips them, so the reservation
  // is an upper bound.
  std::size_t total = 0;
  for (const auto& [key, positions] : f->second) total += positions.size();
  out.reserve(total);
  for (const auto& [key, positions] : f->second) {
    if (key.find('.') != std::string::npos) continue;
    auto inst_it = instances.find(key);
    if (inst_it == instances.end()) continue;
    // The results point at the index's own key and instance, so they must not outlive the snapshot
    // or a write to the index.
    for (std::uint64_t p : positions) out.push_back({inst_it->first, &instance_at(inst_it->second, p)});
  }
  return out;
}

// Scans only the positions this file has under the type key. The name is compared with its case,
// unlike the name queries below, and the start position must match exactly.
const TypeInstance* TypeIndex::find_instance_at(std::string_view path, std::string_view type_key,
                                                std::string_view name, std::uint32_t line,
                                                std::uint16_t column) const {
  auto f = file_index.find(path);
  if (f == file_index.end()) return nullptr;
  auto k = f->second.find(type_key);
  auto inst_it = instances.find(type_key);
  if (k == f->second.end() || inst_it == instances.end()) return nullptr;
  for (std::uint64_t p : k->second) {
    const TypeInstance& instance = instance_at(inst_it->second, p);
    if (instance.line == line && instance.column == column && instance.name == name) return &instance;
  }
  return nullptr;
}

std::vector<std::string_view> TypeIndex::find_instance_types(std::string_view path,
                                                             std::string_view type_key,
                                                             std::string_view name,
                                                             LinePos position) const {
  std::vector<std::string_view> out;
  auto f = file_index.find(path);
  if (f == file_index.end()) return out;
  for (const auto& [key, positions] : f->second) {
    // Accepts the type key itself and keys that continue it with a dot: for ship, both ship and
    // ship.small qualify but shipyard does not.
    const bool qualifies =
        key == type_key || (key.size() > type_key.size() && key.compare(0, type_key.size(), type_key) == 0 &&
                            key[type_key.size()] == '.');
    if (!qualifies) continue;
    auto inst_it = instances.find(key);
    if (inst_it == instances.end()) continue;
    for (std::uint64_t p : positions) {
      const TypeInstance& instance = instance_at(inst_it->second, p);
      if (instance.name == name && instance.line == position.line &&
          instance.column == position.column) {
        out.push_back(inst_it->first);
        // One match is enough for a key, so each qualifying key is listed at most once.
        break;
      }
    }
  }
  return out;
}

// Despite its name this answers the primary localisation key, not the instance. Instances without
// one are skipped, and the result is empty when no instance of that name has one. The view refers
// into the index.
std::optional<std::string_view> TypeIndex::first_instance_named(std::string_view type_key,
                                                                std::string_view name) const {
  LowerName lower(name);
  auto inst_it = instances.find(type_key);
  if (inst_it == instances.end()) return std::nullopt;
  auto names_it = name_index.find(type_key);
  if (names_it == name_index.end()) return std::nullopt;
  auto slot_it = names_it->second.find(lower.view());
  if (slot_it == names_it->second.end()) return std::nullopt;
  const TypeInstance* best = nullptr;
  std::uint64_t best_position = 0;
  for (std::uint64_t p : slot_it->second.positions) {
    const TypeInstance& instance = instance_at(inst_it->second, p);
    if (!instance.primary_loc_key) continue;
    // Slot positions are in no fixed order, since retract_name fills a gap with the last one; the
    // lowest position is therefore searched for and not taken from the front.
    if (best == nullptr || p < best_position) {
      best = &instance;
      best_position = p;
    }
  }
  if (best == nullptr) return std::nullopt;
  return std::string_view(*best->primary_loc_key);
}

std::vector<InstanceLocation> TypeIndex::instances_named(std::string_view name) const {
  std::vector<InstanceLocation> out;
  LowerName lower(name);
  if (name_index.empty()) return out;
  for (const auto& [key, list] : instances) {
    auto names_it = name_index.find(key);
    if (names_it == name_index.end()) continue;
    auto slot_it = names_it->second.find(lower.view());
    if (slot_it == names_it->second.end()) continue;
    // Sorts a copy, because the slot belongs to a shared index that readers must not change.
    // Within one type key the places come out in list order; the order of the keys is that of the
    // table.
    boost::container::small_vector<std::uint64_t, 2> positions = slot_it->second.positions;
    std::sort(positions.begin(), positions.end());
    for (std::uint64_t p : positions) {
      const TypeInstance& instance = instance_at(list, p);
      out.push_back({instance.file, instance.end_line, instance.end_column, instance.line, instance.column, key});
    }
  }
  return out;
}

// Answers the counted figure, so instances from files in uncounted_files are left out. The result
// can be 0 for a name that has_direct_instance finds.
std::uint64_t TypeIndex::count_instances_named(std::string_view type_key, std::string_view name) const {
  auto names_it = name_index.find(type_key);
  if (names_it == name_index.end()) return 0;
  LowerName lower(name);
  auto slot_it = names_it->second.find(lower.view());
  return slot_it == names_it->second.end() ? 0 : slot_it->second.counted;
}

bool TypeIndex::is_any_instance_name(std::string_view name) const {
  LowerName lower(name);
  // Only type keys without a dot feed name_counts, so a name held under subtype keys alone is not
  // found here.
  return name_counts.contains(lower.view());
}

}  // namespace qelvok::index::type_index
