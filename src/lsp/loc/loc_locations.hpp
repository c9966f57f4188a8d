#pragma once
// The key-location index: for every localisation key, the files and 0-based lines that define it.
// Kept in the server state behind its own reader/writer lock; the table takes no locks itself.
//
// Files are identified by the text of their file URI and numbered by 32-bit slots. Removing a
// file only marks its slot dead (a map removal and a flag); the key lists are swept in bulk once
// more than one eighth of their locations are dead (see `compact_if_needed`). Readers skip every
// location whose slot has no path.
//
// A key's list is ordered: locations in files of the preferred language first (the most recently
// inserted first), then the other workspace locations in insertion order, then base-game
// locations. Keys are lower-cased (full Unicode lower-casing) by their producers; lookups compare
// bytes exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/shared_text.hpp"

namespace qelvok::lsp {

// One definition of a key: the file's slot and the key's 0-based line in that file.
struct KeyLocation {
  std::uint32_t slot = 0;
  std::uint32_t line = 0;
  friend bool operator==(const KeyLocation&, const KeyLocation&) = default;
};

struct LocFileSlot {
  index::SharedText path;  // the file URI text; empty once the file was removed
  std::uint32_t key_count = 0;  // locations that name this slot
  bool base_game = false;
  // A workspace file's keys as they were placed (a key defined twice is here twice), so that one
  // file's keys are read without walking the whole index. A key whose location here was later
  // dropped for another file's stays listed: readers check the key's list. Empty for base-game
  // files and once the file was removed.
  std::vector<index::SharedText> keys;
  // The keys of `keys` that another file's location (a base-game file's included) also named
  // while both were in the table, or that took this file's location: only these may outlive the
  // file. Every other listed key is defined by this file alone. Kept for workspace files only.
  index::SharedTextSet shared_keys;
};

using KeyLocationList = boost::container::small_vector<KeyLocation, 1>;

struct LocLocations {
  std::vector<LocFileSlot> slots;
  // Removed files whose locations may still be in `by_key`; reusable after the next sweep.
  std::vector<std::uint32_t> freed_with_keys;
  // Slots named by no location, reused last in, first out.
  std::vector<std::uint32_t> free_slots;
  // Live files only.
  index::SharedTextMap<std::uint32_t> by_path;
  index::SharedTextMap<KeyLocationList> by_key;
  // Every location in `by_key`, dead ones included, and the dead ones.
  std::uint32_t total_keys = 0;
  std::uint32_t dead_keys = 0;

  // The file's slot (registered when `by_path` lacks it, reusing the last free slot), with one
  // more key counted in it. An already registered file keeps its base-game flag. Throws
  // std::length_error "too many localisation files" past 2^32 slots.
  std::uint32_t slot_for_key(const index::SharedText& uri, bool base_game);
  // The same with `count` (at least one) keys counted at once: the slot of a file whose keys are
  // then placed one by one with `place_key`.
  std::uint32_t slot_for_keys(const index::SharedText& uri, bool base_game, std::uint32_t count);

  // Records one definition of `key` in the workspace file `uri` at `line`: at the front of the
  // key's list when `preferred`, else just before its first base-game location (or at the end).
  // Never sweeps.
  void insert_key(index::SharedText key, const index::SharedText& uri, std::uint32_t line, bool preferred);
  // The placing part of `insert_key`, for a key already counted in the workspace slot `slot`.
  void place_key(index::SharedText key, std::uint32_t slot, std::uint32_t line, bool preferred);

  // Records a base-game definition at the end of the key's list (the file registered as a
  // base-game slot).
  void append_base_game_location(index::SharedText key, const index::SharedText& uri, std::uint32_t line);

  // Forgets a file (nothing when unknown): its locations turn dead, then the sweep runs when due.
  void remove_file(std::string_view uri);

  // The keys of removed files, as their slots listed them (a key may come more than once).
  struct RemovedKeys {
    std::vector<index::SharedText> alone;   // named by no location of any other file
    std::vector<index::SharedText> shared;  // possibly defined by another file as well
  };
  // Forgets the files as `remove_file` does (with one sweep, when due, after the last) and gives
  // the keys their slots listed, each slot's list read once rather than key by key. A base-game
  // file's keys all count as shared.
  RemovedKeys remove_files(const std::vector<std::string>& uris);

  // Notes that `key`, about to be given a location in `slot`, shares the live locations of `list`
  // in other files, in both files' shared keys.
  void note_shared_key(const index::SharedText& key, const KeyLocationList& list, std::uint32_t slot);
  // `remove_file` without the sweep.
  void forget_file(std::string_view uri);

  // Gives the file `old_uri` the URI `new_uri`, keeping its locations; whatever `new_uri` held
  // before is removed first. Equal texts change nothing.
  void rename_file(std::string_view old_uri, std::string_view new_uri);

  // The sweep: when 8 x max(freed files with keys, dead locations) exceeds all locations, drops
  // every dead location (and keys left without any), and frees the removed slots.
  void compact_if_needed();

  // ---- reading ------------------------------------------------------------------------------

  // The key's whole list (dead locations included), or null.
  const KeyLocationList* locations(std::string_view key) const;
  // Whether the location's file is still present.
  bool is_live(KeyLocation location) const noexcept {
    return location.slot < slots.size() && !slots[location.slot].path.empty();
  }
  // The file URI of a live location's slot (empty for a dead one).
  std::string_view path_of(std::uint32_t slot) const noexcept {
    return slot < slots.size() ? slots[slot].path.view() : std::string_view();
  }
  // The key's primary definition: its first live location, with the file's URI.
  std::optional<std::pair<index::SharedText, std::uint32_t>> primary_location(std::string_view key) const;
  // The distinct keys the workspace file `uri` defines as the table records them now (each key
  // whose list holds a location in the file), in no particular order; none for an unknown file.
  std::vector<index::SharedText> file_keys(std::string_view uri) const;
};

}  // namespace qelvok::lsp
