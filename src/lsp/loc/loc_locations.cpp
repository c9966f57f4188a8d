/*
 * Links files to key definitions through slot numbers: adding a definition counts it in the file's
 * slot and puts a slot-and-line pair in the key's list. Removing a file clears the slot's path,
 * which turns its pairs dead without touching the lists; a later sweep drops them and releases the
 * slot number. The running counts decide when that sweep is due, so they must match the pairs
 * really placed. Workspace slots also remember their keys and which of them were shared, so that a
 * removal can tell which keys may live on elsewhere.
 */
#include "lsp/loc/loc_locations.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

namespace qelvok::lsp {

namespace {

constexpr std::uint64_t kMaxLocationSlots = std::uint64_t{1} << 32;

}  // namespace

std::uint32_t LocLocations::slot_for_key(const index::SharedText& uri, bool base_game) {
  return slot_for_keys(uri, base_game, 1);
}

std::uint32_t LocLocations::slot_for_keys(const index::SharedText& uri, bool base_game, std::uint32_t count) {
  std::uint32_t slot = 0;
  if (const auto found = by_path.find(uri.view()); found != by_path.end()) {
    slot = found->second;
  } else {
    if (!free_slots.empty()) {
      slot = free_slots.back();
      free_slots.pop_back();
      // The whole record is replaced, so a reused slot inherits neither the count nor the
      // base-game flag of its former file.
      slots[slot] = LocFileSlot{uri, 0, base_game, {}, {}};
    } else {
      if (slots.size() >= kMaxLocationSlots) throw std::length_error("too many localisation files");
      slot = static_cast<std::uint32_t>(slots.size());
      slots.push_back(LocFileSlot{uri, 0, base_game, {}, {}});
    }
    by_path.emplace(uri, slot);
  }
  // The keys are counted before they are placed. A caller that passes 3 must follow with three
  // `place_key` calls, because removal later adds this count to `dead_keys` and the sweep
  // subtracts it from `total_keys`.
  slots[slot].key_count += count;
  total_keys += count;
  return slot;
}

void LocLocations::insert_key(index::SharedText key, const index::SharedText& uri, std::uint32_t line,
                              bool preferred) {
  place_key(std::move(key), slot_for_key(uri, false), line, preferred);
}

void LocLocations::place_key(index::SharedText key, std::uint32_t slot, std::uint32_t line, bool preferred) {
  slots[slot].keys.push_back(key);
  KeyLocationList& list = by_key[key];
  note_shared_key(key, list, slot);
  const KeyLocation location{slot, line};
  // With P for preferred, W for other workspace and B for base-game locations, adding a preferred
  // P2 to [P1, W1, B1] gives [P2, P1, W1, B1], while adding a plain W2 gives [P1, W1, W2, B1].
  if (preferred) {
    list.insert(list.begin(), location);
    return;
  }
  // A removed file's slot keeps its base-game flag until it is reused, so dead base-game locations
  // still mark the border correctly.
  const auto base = std::find_if(list.begin(), list.end(), [this](const KeyLocation& l) {
    return l.slot < slots.size() && slots[l.slot].base_game;
  });
  list.insert(base, location);
}

void LocLocations::append_base_game_location(index::SharedText key, const index::SharedText& uri,
                                             std::uint32_t line) {
  const std::uint32_t slot = slot_for_key(uri, true);
  KeyLocationList& list = by_key[key];
  // This changes slots only and leaves `by_key` alone, so the `list` reference stays valid for the
  // insertion that follows.
  note_shared_key(key, list, slot);
  list.push_back(KeyLocation{slot, line});
}

// Marks both sides: each live workspace file already in the list, and the new slot if such a file
// or a live base-game one was found. Marks are not withdrawn when the other file goes, so a shared
// key is one that may be defined elsewhere, not one that surely is.
void LocLocations::note_shared_key(const index::SharedText& key, const KeyLocationList& list, std::uint32_t slot) {
  bool shared = false;
  for (const KeyLocation& other : list) {
    if (other.slot == slot || !is_live(other)) continue;
    shared = true;
    LocFileSlot& owner = slots[other.slot];
    if (!owner.base_game) owner.shared_keys.insert(key);
  }
  if (shared && !slots[slot].base_game) slots[slot].shared_keys.insert(key);
}

void LocLocations::remove_file(std::string_view uri) {
  forget_file(uri);
  compact_if_needed();
}

void LocLocations::forget_file(std::string_view uri) {
  const auto found = by_path.find(uri);
  if (found == by_path.end()) return;
  const std::uint32_t slot = found->second;
  by_path.erase(found);
  LocFileSlot& record = slots[slot];
  record.path = index::SharedText();
  std::vector<index::SharedText>().swap(record.keys);
  index::SharedTextSet().swap(record.shared_keys);
  dead_keys += record.key_count;
  // A slot still named by locations has to wait for the sweep; reusing it at once would make the
  // old locations live again under the new file. Its `key_count` is kept until then. A slot with
  // no keys can be reused straight away.
  if (record.key_count != 0) {
    freed_with_keys.push_back(slot);
  } else {
    free_slots.push_back(slot);
  }
}

// Keys are collected before `forget_file`, which empties the slot's lists. If two files that both
// define a key are removed together, the key comes out twice in `shared` although neither file is
// left, so callers must look it up again. A URI given twice is skipped the second time.
LocLocations::RemovedKeys LocLocations::remove_files(const std::vector<std::string>& uris) {
  RemovedKeys out;
  for (const std::string& uri : uris) {
    const auto found = by_path.find(std::string_view(uri));
    if (found == by_path.end()) continue;
    LocFileSlot& record = slots[found->second];
    if (record.base_game) {
      out.shared.insert(out.shared.end(), record.keys.begin(), record.keys.end());
    } else if (record.shared_keys.empty()) {
      if (out.alone.empty()) {
        out.alone = std::move(record.keys);
      } else {
        out.alone.insert(out.alone.end(), std::make_move_iterator(record.keys.begin()),
                         std::make_move_iterator(record.keys.end()));
      }
    } else {
      for (index::SharedText& key : record.keys) {
        (record.shared_keys.contains(key) ? out.shared : out.alone).push_back(std::move(key));
      }
    }
    forget_file(uri);
  }
  compact_if_needed();
  return out;
}

void LocLocations::rename_file(std::string_view old_uri, std::string_view new_uri) {
  if (old_uri == new_uri) return;
  // This runs even when `old_uri` turns out to be unknown, so the definitions under `new_uri` are
  // gone in that case too. The lookup of `old_uri` comes after it because removal changes
  // `by_path`.
  remove_file(new_uri);
  const auto found = by_path.find(old_uri);
  if (found == by_path.end()) return;
  const std::uint32_t slot = found->second;
  by_path.erase(found);
  index::SharedText renamed(new_uri);
  slots[slot].path = renamed;
  by_path.emplace(std::move(renamed), slot);
}

void LocLocations::compact_if_needed() {
  const std::uint64_t freed = freed_with_keys.size();
  const std::uint64_t dead = std::max<std::uint64_t>(freed, dead_keys);
  // The comparison is strict: with 80 locations in all, 10 dead ones give 80 > 80 and nothing
  // happens, while 11 give 88 > 80 and start the sweep.
  if (!(8 * dead > total_keys)) return;
  for (auto& [key, list] : by_key) {
    list.erase(std::remove_if(list.begin(), list.end(), [this](const KeyLocation& l) { return !is_live(l); }),
               list.end());
  }
  boost::unordered::erase_if(by_key, [](const auto& entry) { return entry.second.empty(); });
  total_keys -= dead_keys;
  dead_keys = 0;
  // Slots are released only now that no list names them, which is what makes their numbers fit for
  // another file.
  for (const std::uint32_t slot : freed_with_keys) {
    slots[slot].key_count = 0;
    free_slots.push_back(slot);
  }
  freed_with_keys.clear();
}

const KeyLocationList* LocLocations::locations(std::string_view key) const {
  const auto found = by_key.find(key);
  return found == by_key.end() ? nullptr : &found->second;
}

std::optional<std::pair<index::SharedText, std::uint32_t>> LocLocations::primary_location(std::string_view key) const {
  const KeyLocationList* list = locations(key);
  if (list == nullptr) return std::nullopt;
  // Dead locations can stand at the front of a list between sweeps, so the first element alone is
  // not enough.
  for (const KeyLocation& location : *list) {
    if (is_live(location)) return std::make_pair(slots[location.slot].path, location.line);
  }
  return std::nullopt;
}

std::vector<index::SharedText> LocLocations::file_keys(std::string_view uri) const {
  std::vector<index::SharedText> out;
  const auto found = by_path.find(uri);
  if (found == by_path.end()) return out;
  const std::uint32_t slot = found->second;
  const LocFileSlot& record = slots[slot];
  if (record.key_count == 0) return out;
  out.reserve(record.keys.size());
  // The slot's own list is only a starting point: a key counts if its list in `by_key` still holds
  // a location with this slot.
  for (const index::SharedText& key : record.keys) {
    const KeyLocationList* list = locations(key.view());
    if (list == nullptr) continue;
    const bool here = std::any_of(list->begin(), list->end(), [slot](const KeyLocation& l) { return l.slot == slot; });
    if (here) out.push_back(key);
  }
  // A key placed twice in the file is given once.
  std::sort(out.begin(), out.end(), [](const index::SharedText& a, const index::SharedText& b) { return a.view() < b.view(); });
  out.erase(std::unique(out.begin(), out.end(), [](const index::SharedText& a, const index::SharedText& b) {
              return a.view() == b.view();
            }),
            out.end());
  return out;
}

}  // namespace qelvok::lsp
