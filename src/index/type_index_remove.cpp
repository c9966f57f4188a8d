// Retracting files from the type index: one file by swap-removal with in-place position fix-ups,
// or a set of files by filtering every list and rebuilding the positions.
#include <algorithm>
#include <stdexcept>

#include "index/type_index.hpp"

namespace qelvok::index::type_index {

namespace {

[[noreturn]] void broken_index(std::string_view what) {
  throw std::logic_error("type index invariant broken: " + std::string(what));
}

// Replaces the first occurrence of `from` by `to`.
template <class Vec>
void replace_first(Vec& list, std::uint64_t from, std::uint64_t to) {
  auto it = std::find(list.begin(), list.end(), from);
  if (it != list.end()) *it = to;
}
}  // namespace

// Takes one instance out of the name tables while it is still in its list, since its name is read
// from there. The instance list itself is the caller's to change. With edit_positions off, stale
// positions stay in the slot and the caller must rebuild them.
void TypeIndex::retract_name(std::string_view type_key, bool subtype_key,
                             const TypeInstance& instance, std::uint64_t position, bool uncounted,
                             bool edit_positions,
                             std::vector<std::pair<std::string, SharedText>>* removed) {
  LowerName lower(instance.name);
  const std::string_view n = lower.view();
  // Subtype keys never enter name_counts, so retracting one must not lower the count.
  if (!subtype_key) counted_set::decrement(name_counts, n);
  if (name_index.empty()) return;
  // Looks first without asking for write access, so a missing name does not make a shared shard be
  // copied.
  if (auto found = name_index.find(type_key); found == name_index.end() || !found->second.contains(n)) return;
  NameSlots& slots = name_index.find_mut(type_key)->second;
  auto* slot_entry = slots.find_mut(n);
  NameSlot& slot = slot_entry->second;
  if (edit_positions) {
    auto p = std::find(slot.positions.begin(), slot.positions.end(), position);
    if (p != slot.positions.end()) {
      *p = slot.positions.back();
      // The last position has just overwritten the removed one, which avoids shifting but gives up
      // the order: removing 2 from 2, 5, 9 leaves 9, 5.
      slot.positions.pop_back();
    }
  }
  const std::uint64_t before = slot.count;
  if (slot.count > 0) --slot.count;
  // An uncounted instance was never part of this figure, so only the others lower it.
  if (!uncounted && slot.counted > 0) --slot.counted;
  if (before < 2) {
    // The key is copied out before the erase destroys the entry, because the change still has to
    // be reported. Only the loss of a name's last instance is reported, not each retraction.
    SharedText name = slot_entry->first;
    slots.erase(n);
    if (removed != nullptr)
      removed->emplace_back(std::string(type_key), std::move(name));
    else
      note_definition_change(type_key, std::move(name), false);
  }
}

void TypeIndex::remove_records_of(std::string_view path) {
  auto* places_entry = record_files.find_mut(path);
  if (places_entry == nullptr) return;
  // Moved out before the entry is erased, as the loops below still need the places. A place listed
  // twice does no harm: the second visit finds nothing left to erase.
  FileRecordPlaces places = std::move(places_entry->second);
  record_files.erase(path);
  for (const auto& [type_key, name] : places.links) {
    auto* type_entry = link_records.find_mut(type_key);
    if (type_entry == nullptr) continue;
    if (auto* name_entry = type_entry->second.find_mut(name)) {
      std::erase_if(name_entry->second, [&](const LinkRecord& r) { return r.file.view() == path; });
      if (name_entry->second.empty()) type_entry->second.erase(name);
    }
    // Emptied tables are erased at each level, which lets has_instance skip the record search when
    // no records remain.
    if (type_entry->second.empty()) link_records.erase(type_key);
  }
  for (const std::string& base : places.prefix_bases) {
    auto* entry = prefix_records.find_mut(base);
    if (entry == nullptr) continue;
    std::erase_if(entry->second, [&](const PrefixRecord& r) { return r.file.view() == path; });
    if (entry->second.empty()) prefix_records.erase(base);
  }
}

// Filters every record list in one pass instead of visiting the places of each file, then drops
// the emptied lists and the files' place entries.
void TypeIndex::remove_records_in(const SharedTextSet& paths) {
  auto of_paths = [&](const auto& record) { return paths.contains(record.file.view()); };
  if (!link_records.empty()) {
    link_records.for_each_mut([&](const std::string&, LinkRecordsByName& names) {
      names.for_each_mut([&](const std::string&, std::vector<LinkRecord>& records) { std::erase_if(records, of_paths); });
      names.erase_if([](const auto& entry) { return entry.second.empty(); });
    });
    link_records.erase_if([](const auto& entry) { return entry.second.empty(); });
  }
  if (!prefix_records.empty()) {
    prefix_records.for_each_mut(
        [&](const std::string&, std::vector<PrefixRecord>& records) { std::erase_if(records, of_paths); });
    prefix_records.erase_if([](const auto& entry) { return entry.second.empty(); });
  }
  for (const SharedText& path : paths) record_files.erase(path.view());
}

void TypeIndex::remove_file(std::string_view path) {
  remove_file_values(dynamic_values, path);
  remove_file_values(value_set_values, path);
  remove_file_names(scripted_loc_names, path);
  remove_file_names(scripted_gui_names, path);
  remove_records_of(path);

  // The path leaves `uncounted_files` whether or not it has instances: a file merged uncounted
  // with an empty collection must not stay there, or a later counted merge of the same path
  // would be kept out of `counted` and its removal would leave `counted` too high.
  const bool uncounted = uncounted_files.erase(path) > 0;

  auto* file_entry = file_index.find_mut(path);
  // A file without instances is finished here; its values, names and records are already gone.
  if (file_entry == nullptr) return;
  TextMap<std::vector<std::uint64_t>> taken = std::move(file_entry->second);
  file_index.erase(path);

  for (auto& [type_key, positions] : taken) {
    const bool subtype = is_subtype_key(type_key);
    // Highest first: the instance moved into a freed place never belongs to this file.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    // With five instances and this file at 1 and 4, place 4 is popped first, then the instance at
    // 3 moves into 1. Taking 1 first would move this file's own instance from 4 into it and leave
    // 4 outside the list.
    for (const std::uint64_t p : positions) {
      if (instances.empty()) break;
      auto* inst_entry = instances.find_mut(type_key);
      if (inst_entry == nullptr) break;
      InstanceList& list = inst_entry->second;
      if (p >= list.size()) broken_index("a file position lies outside its instance list");
      // Must come before the swap, which overwrites the instance whose name is read here.
      retract_name(type_key, subtype, list[p], p, uncounted, true, nullptr);
      const std::uint64_t last = list.size() - 1;
      if (last != p) {
        TypeInstance last_instance = std::move(list.mut(last));
        list.mut(p) = std::move(last_instance);
        const TypeInstance& moved = list[p];
        // The moved instance is still known under its old place, so both its file's positions and
        // its name slot are changed from last to p.
        if (auto* f = file_index.find_mut(moved.file.view())) {
          if (auto k = f->second.find(type_key); k != f->second.end()) replace_first(k->second, last, p);
        }
        if (auto* names_entry = name_index.find_mut(type_key)) {
          LowerName lower(moved.name);
          if (auto* s = names_entry->second.find_mut(lower.view())) replace_first(s->second.positions, last, p);
        }
      }
      list.pop_back();
    }
    // The key leaves both tables together, so that no empty list or slot table stays behind.
    if (auto it = instances.find(type_key); it != instances.end() && it->second.empty()) {
      instances.erase(type_key);
      name_index.erase(type_key);
    }
  }
}

// Removes the instances and records of all the given files at once. Filtering shifts the positions
// of the instances that stay, so the position tables are rebuilt at the end and not patched.
// Dynamic values and name registries are not touched here, unlike in remove_file.
void TypeIndex::apply_name_set(const SharedTextSet& paths) {
  if (paths.empty()) return;
  remove_records_in(paths);

  std::vector<std::pair<std::string, SharedText>> removed;
  std::vector<std::string> keys;
  keys.reserve(instances.size());
  for (const auto& [type_key, list] : instances) keys.push_back(type_key);
  for (const std::string& type_key : keys) {
    const InstanceList& list = instances.find(type_key)->second;
    // A list with nothing to remove is not written, so its storage can stay shared with other
    // copies of the index.
    if (std::none_of(list.begin(), list.end(), [&](const TypeInstance& i) { return paths.contains(i.file.view()); }))
      continue;
    const bool subtype = is_subtype_key(type_key);
    InstanceList kept;
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (paths.contains(list[j].file.view())) {
        // Needs the path still in uncounted_files, which is why those entries are erased only
        // after this loop. Lost names are gathered and reported once all lists are filtered.
        retract_name(type_key, subtype, list[j], j, uncounted_files.contains(list[j].file.view()), false, &removed);
        continue;
      }
      kept.push_back(list[j]);
    }
    instances.find_mut(type_key)->second = std::move(kept);
  }
  for (const SharedText& path : paths) uncounted_files.erase(path.view());
  instances.erase_if([](const auto& entry) { return entry.second.empty(); });
  name_index.erase_if([](const auto& entry) { return entry.second.empty(); });
  for (auto& [type_key, name] : removed) note_definition_change(type_key, std::move(name), false);

  file_index.clear();
  // Only the positions are cleared; the counts were already lowered by retract_name and must not
  // be built up again.
  name_index.for_each_mut([](const std::string&, NameSlots& slots) {
    slots.for_each_mut([](const SharedText&, NameSlot& slot) { slot.positions.clear(); });
  });
  for (const auto& [type_key, list] : instances) {
    auto* names_entry = name_index.find_mut(type_key);
    // If files A, B, A, C lose B, the list becomes A, A, C, so A gets places 0 and 1 and C gets 2.
    // Walking upwards leaves each position list in ascending order.
    for (std::size_t j = 0; j < list.size(); ++j) {
      const TypeInstance& instance = list[j];
      file_index.try_emplace(instance.file).first->second[type_key].push_back(j);
      if (names_entry != nullptr && !names_entry->second.empty()) {
        LowerName lower(instance.name);
        if (auto* s = names_entry->second.find_mut(lower.view())) s->second.positions.push_back(j);
      }
    }
  }
}

}  // namespace qelvok::index::type_index
