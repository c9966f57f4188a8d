#pragma once
// The localisation text table: the localised texts of every key, per file and language, so that
// hover, inlay titles and graph labels show a key's text without reading files. Kept in the
// server state behind its own reader/writer lock; the table takes no locks itself.
//
// Files are numbered by 32-bit slots; a removed file only marks its slot removed, and the key
// lists are swept in bulk once more than one eighth of their entries are dead. Every file URI gets
// a path id the first time it is seen (ids never change or disappear), and a key's list is
// ordered by the path id of its entries' files, entries of one file in insertion order, with every
// base-game entry after all workspace entries; so a file that comes back, or is renamed, keeps its
// place. All base-game texts belong to one pseudo-file, "<vanilla>".
//
// Keys are lower-cased (full Unicode lower-casing) by their producers; lookups compare bytes
// exactly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/shared_text.hpp"
#include "localization/language.hpp"

namespace qelvok::lsp {

inline constexpr std::string_view kBaseGameTextFile = "<vanilla>";

struct LocTextEntry {
  std::string text;
  std::uint32_t slot = 0;
  localization::Language language = localization::Language::English;
};

struct LocTextSlot {
  std::uint32_t path_id = 0;
  std::uint32_t entry_count = 0;  // entries that name this slot
  bool base_game = false;         // the base-game pseudo-file
  bool removed = false;           // cleared when the slot is reused
};

using LocTextEntryList = boost::container::small_vector<LocTextEntry, 1>;

struct LocText {
  std::vector<LocTextSlot> slots;
  // Removed files whose entries are still in `by_key`; they become free at the next sweep.
  std::vector<std::uint32_t> removed_slots;
  // Slots ready for reuse, taken from the end.
  std::vector<std::uint32_t> free_slots;
  // Live files only.
  index::SharedTextMap<std::uint32_t> by_path;
  // Every URI ever seen; a new one gets the number of URIs seen before it.
  index::SharedTextMap<std::uint32_t> path_ids;
  index::SharedTextMap<LocTextEntryList> by_key;
  // Every entry in `by_key`, dead ones included, and the dead ones.
  std::uint32_t total_entries = 0;
  std::uint32_t dead_entries = 0;

  // The entry of `text` for the file `uri` (registered when `by_path` lacks it), counted in its
  // slot. An existing slot keeps its flags. Throws std::length_error "too many localisation
  // files" past 2^32 slots.
  LocTextEntry make_entry(std::string_view uri, bool base_game, localization::Language language, std::string text);

  // Adds a workspace text of `key` in the file `uri`, at its place in the key's list.
  void insert(index::SharedText key, std::string_view uri, localization::Language language, std::string text);

  // The slot of the file `uri`, registered (with no entry counted) when `by_path` lacks it; an
  // existing slot keeps its flags. Throws as `make_entry`.
  std::uint32_t slot_for_file(std::string_view uri, bool base_game);
  // `insert` for the workspace file of slot `slot` (from `slot_for_file`).
  void insert_in_slot(index::SharedText key, std::uint32_t slot, localization::Language language, std::string text);

  // Adds a base-game text at the end of the key's list, under the pseudo-file "<vanilla>".
  void insert_base_game(index::SharedText key, localization::Language language, std::string_view text);
  // `insert_base_game` for the pseudo-file's slot `slot` (from `slot_for_file(kBaseGameTextFile,
  // true)`), taking the text.
  void append_base_game_in_slot(index::SharedText key, std::uint32_t slot, localization::Language language,
                                std::string text);

  // Forgets a file (nothing when unknown): its entries turn dead, then the sweep runs when due.
  // The URI keeps its path id.
  void remove_file(std::string_view uri);
  // The same for many files, with one sweep (when due) after the last.
  void remove_files(const std::vector<std::string>& uris);

  // Gives the file `old_uri` the URI `new_uri`; whatever `new_uri` held before is removed first,
  // and the moved texts keep their place in every list. Equal texts change nothing.
  void rename_file(std::string_view old_uri, std::string_view new_uri);

  // Whether the entry's file is still present.
  bool is_live(const LocTextEntry& entry) const noexcept {
    return entry.slot < slots.size() && !slots[entry.slot].removed;
  }

 private:
  // `remove_file` without the sweep.
  void forget_file(std::string_view uri);
  void sweep_if_due();
};

namespace loc_text {

// The key's whole list (callers skip the entries of removed files), or null when the table lacks
// the key or holds only dead entries for it. `key` is already lower-cased.
const LocTextEntryList* entries_for_key(const LocText& table, std::string_view key);

// The text of the key's first entry whose file is still present, or null.
const LocTextEntry* first_live_entry(const LocText& table, std::string_view key);

}  // namespace loc_text

}  // namespace qelvok::lsp
