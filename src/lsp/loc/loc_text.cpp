/*
 * Stores texts in per-key lists whose order is fixed at insertion, so that readers can take the
 * first live entry without sorting. A file has two numbers: a slot, which is recycled, and a path
 * id, which outlives removal and decides its place in the lists. Adding a text counts it in the
 * slot and in the total; removing a file flags the slot and adds its count to the dead entries.
 * The sweep then erases those entries and makes the slots reusable, in that order.
 */
#include "lsp/loc/loc_text.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

namespace qelvok::lsp {

namespace {

constexpr std::uint64_t kMaxTextSlots = std::uint64_t{1} << 32;

}  // namespace

// The entry is counted here but not stored, so the caller must put it in `by_key` or the totals no
// longer match the lists.
LocTextEntry LocText::make_entry(std::string_view uri, bool base_game, localization::Language language,
                                 std::string text) {
  const std::uint32_t slot = slot_for_file(uri, base_game);
  ++slots[slot].entry_count;
  ++total_entries;
  return LocTextEntry{std::move(text), slot, language};
}

std::uint32_t LocText::slot_for_file(std::string_view uri, bool base_game) {
  std::uint32_t slot = 0;
  if (const auto found = by_path.find(uri); found != by_path.end()) {
    slot = found->second;
  } else {
    index::SharedText path(uri);
    std::uint32_t path_id = 0;
    // An id survives the removal of its file. If a, b and c got 0, 1 and 2, then b gets 1 again
    // when it returns, and its texts go back between those of a and c.
    if (const auto id = path_ids.find(uri); id != path_ids.end()) {
      path_id = id->second;
    } else {
      path_id = static_cast<std::uint32_t>(path_ids.size());
      path_ids.emplace(path, path_id);
    }
    const LocTextSlot record{path_id, 0, base_game, false};
    if (!free_slots.empty()) {
      slot = free_slots.back();
      free_slots.pop_back();
      slots[slot] = record;
    } else {
      if (slots.size() >= kMaxTextSlots) throw std::length_error("too many localisation files");
      slot = static_cast<std::uint32_t>(slots.size());
      slots.push_back(record);
    }
    by_path.emplace(std::move(path), slot);
  }
  return slot;
}

void LocText::insert(index::SharedText key, std::string_view uri, localization::Language language, std::string text) {
  insert_in_slot(std::move(key), slot_for_file(uri, false), language, std::move(text));
}

void LocText::insert_in_slot(index::SharedText key, std::uint32_t slot, localization::Language language,
                             std::string text) {
  ++slots[slot].entry_count;
  ++total_entries;
  LocTextEntry entry{std::move(text), slot, language};
  const std::uint32_t path_id = slots[entry.slot].path_id;
  LocTextEntryList& list = by_key[std::move(key)];
  // The search stops at the first base-game entry or larger path id, so equal ids keep insertion
  // order. In a list with ids [0, 2, base game], id 1 goes before the 2 and another 2 goes after
  // it. Entries of removed files still compare correctly, since their slots are not reused before
  // the sweep.
  const auto place = std::find_if(list.begin(), list.end(), [&](const LocTextEntry& other) {
    const LocTextSlot& s = slots[other.slot];
    return s.base_game || s.path_id > path_id;
  });
  list.insert(place, std::move(entry));
}

void LocText::insert_base_game(index::SharedText key, localization::Language language, std::string_view text) {
  // Making the entry first means that a throw while registering the file leaves no empty list
  // behind in `by_key`.
  LocTextEntry entry = make_entry(kBaseGameTextFile, true, language, std::string(text));
  by_key[std::move(key)].push_back(std::move(entry));
}

// `slot` must be a base-game slot: the entry goes to the end unchecked, and its slot's flag is
// what keeps later workspace texts in front of it.
void LocText::append_base_game_in_slot(index::SharedText key, std::uint32_t slot, localization::Language language,
                                       std::string text) {
  ++slots[slot].entry_count;
  ++total_entries;
  by_key[std::move(key)].push_back(LocTextEntry{std::move(text), slot, language});
}

void LocText::remove_file(std::string_view uri) {
  forget_file(uri);
  sweep_if_due();
}

void LocText::remove_files(const std::vector<std::string>& uris) {
  for (const std::string& uri : uris) forget_file(uri);
  sweep_if_due();
}

void LocText::forget_file(std::string_view uri) {
  const auto found = by_path.find(uri);
  if (found == by_path.end()) return;
  const std::uint32_t slot = found->second;
  by_path.erase(found);
  slots[slot].removed = true;
  dead_entries += slots[slot].entry_count;
  // Even a slot without entries waits here for the next sweep, and removing such a file adds
  // nothing towards making one due.
  removed_slots.push_back(slot);
}

void LocText::rename_file(std::string_view old_uri, std::string_view new_uri) {
  if (old_uri == new_uri) return;
  remove_file(new_uri);
  const auto found = by_path.find(old_uri);
  if (found == by_path.end()) return;
  const std::uint32_t slot = found->second;
  by_path.erase(found);
  index::SharedText renamed(new_uri);
  // The new URI takes over the moved file's path id, replacing any it had, so the file returns to
  // the same place if it is later removed and added again. The entries need no change because they
  // refer to the slot.
  path_ids.insert_or_assign(renamed, slots[slot].path_id);
  by_path.emplace(std::move(renamed), slot);
}

void LocText::sweep_if_due() {
  // The product is formed in 64 bits and capped, so a large dead count cannot wrap to a small
  // number. With 40 entries in all, 5 dead ones give 40 > 40 and no sweep, while 6 give 48 > 40
  // and start it.
  const std::uint64_t scaled = std::uint64_t{dead_entries} * 8;
  const std::uint32_t dead_x8 =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, std::numeric_limits<std::uint32_t>::max()));
  if (!(dead_x8 > total_entries)) return;
  for (auto& [key, list] : by_key) {
    list.erase(std::remove_if(list.begin(), list.end(), [this](const LocTextEntry& e) { return !is_live(e); }),
               list.end());
  }
  boost::unordered::erase_if(by_key, [](const auto& entry) { return entry.second.empty(); });
  total_entries -= dead_entries;
  dead_entries = 0;
  // Reuse clears the removed flag, so releasing slots before the erase above would let a new file
  // take over the old file's texts.
  free_slots.insert(free_slots.end(), removed_slots.begin(), removed_slots.end());
  removed_slots.clear();
}

namespace loc_text {

const LocTextEntryList* entries_for_key(const LocText& table, std::string_view key) {
  if (table.by_key.empty()) return nullptr;
  const auto found = table.by_key.find(key);
  if (found == table.by_key.end()) return nullptr;
  const LocTextEntryList& list = found->second;
  // Between sweeps a key may have nothing but dead entries left; checking here lets callers treat
  // that the same as an absent key.
  if (std::none_of(list.begin(), list.end(), [&](const LocTextEntry& e) { return table.is_live(e); })) return nullptr;
  return &list;
}

// The result points into the table, so the caller has to keep its read lock for as long as the
// entry is used.
const LocTextEntry* first_live_entry(const LocText& table, std::string_view key) {
  const LocTextEntryList* list = entries_for_key(table, key);
  if (list == nullptr) return nullptr;
  for (const LocTextEntry& entry : *list) {
    if (table.is_live(entry)) return &entry;
  }
  return nullptr;
}

}  // namespace loc_text

}  // namespace qelvok::lsp
