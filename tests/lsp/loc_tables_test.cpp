// The key-location index and the localisation text table: list order, dead entries skipped by
// readers, slot reuse, the bulk sweeps and their thresholds, renames; and filling both from
// parsed localisation files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/localisation_document.hpp"
#include "localization/index.hpp"
#include "lsp/loc/loc_collection.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/access/paths.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::test {
namespace {

using index::SharedText;
using localization::Language;

// Builds the owned key and URI type that the location table takes. The tests compare by content
// through view(), except where same_storage checks that two tables hold one and the same string.
SharedText text(std::string_view s) { return SharedText(s); }

// The URIs of a key's live locations, in order.
std::vector<std::string> live_files(const LocLocations& table, std::string_view key) {
  // The result is empty both when the key has no list and when each location in its list is dead.
  // A test that must tell these apart, for example to prove that a sweep has or has not run, asks
  // locations() for a null pointer instead.
  std::vector<std::string> out;
  if (const auto* list = table.locations(key)) {
    for (const auto& location : *list)
      if (table.is_live(location)) out.emplace_back(table.path_of(location.slot));
  }
  return out;
}

// The texts of a key's live entries, in order.
std::vector<std::string> live_texts(const LocText& table, std::string_view key) {
  // Reads through entries_for_key rather than by_key, so a key whose entries are all dead gives
  // the same empty result as a key that was never added.
  std::vector<std::string> out;
  if (const auto* list = loc_text::entries_for_key(table, key)) {
    for (const auto& entry : *list)
      if (table.is_live(entry)) out.push_back(entry.text);
  }
  return out;
}

// ---- key-location index ---------------------------------------------------------------------

TEST(LocLocations, PreferredLocationsComeFirstOthersBeforeTheBaseGame) {
  // The insertion order A, B, P, N differs from the expected order P, A, N, B on purpose. P is
  // preferred and moves to the front, N is added last but must still land before the base-game
  // location B, and A and N keep their own order.
  LocLocations table;
  table.insert_key(text("k"), text("A"), 1, false);
  table.append_base_game_location(text("k"), text("B"), 2);
  table.insert_key(text("k"), text("P"), 3, true);
  table.insert_key(text("k"), text("N"), 4, false);
  EXPECT_EQ(live_files(table, "k"), (std::vector<std::string>{"P", "A", "N", "B"}));
  EXPECT_EQ(table.total_keys, 4u);
  // by_path gives a slot number, which is an index into slots. The base-game mark sits on the
  // file's slot, not on the single location.
  EXPECT_TRUE(table.slots[table.by_path.find(std::string_view("B"))->second].base_game);
  const auto primary = table.primary_location("k");
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->first.view(), "P");
  // The line number travels with the location: 3 is the value P was inserted with, so this also
  // shows that the pair was not mixed from two list items.
  EXPECT_EQ(primary->second, 3u);
}

TEST(LocLocations, RemovedLocationsAreSkippedUntilASweepDropsThem) {
  LocLocations table;
  // These 20 locations are only ballast. With the one of A they make 21, which keeps a single dead
  // location under the sweep threshold so that its dead state can be observed.
  for (std::uint32_t i = 0; i < 20; ++i) table.insert_key(text("other" + std::to_string(i)), text("B"), i, false);
  table.insert_key(text("only_a"), text("A"), 0, false);
  table.remove_file("A");
  ASSERT_NE(table.locations("only_a"), nullptr);  // 8 x 1 is not above 21: no sweep
  EXPECT_TRUE(live_files(table, "only_a").empty());
  // A list that exists but holds only dead locations must give no primary location. Taking the
  // first item without the live check would send a reader to a removed file.
  EXPECT_FALSE(table.primary_location("only_a"));
  EXPECT_EQ(table.dead_keys, 1u);
  table.remove_file("A");  // unknown now: nothing
  EXPECT_EQ(table.dead_keys, 1u);
  // Now 21 of 21 locations are dead, and 8 x 21 = 168 is above 21, so the sweep runs. It drops
  // both keys' worth of leftovers, A's earlier one included, and sets both counts back to zero.
  table.remove_file("B");
  EXPECT_TRUE(table.by_key.empty());
  EXPECT_EQ(table.total_keys, 0u);
  EXPECT_EQ(table.dead_keys, 0u);
  // A removed file's slot waits in freed_with_keys while lists still hold locations naming it, and
  // moves to free_slots once the sweep has dropped them. Both A's and B's slots have made that
  // move here.
  EXPECT_TRUE(table.freed_with_keys.empty());
  EXPECT_EQ(table.free_slots.size(), 2u);
}

TEST(LocLocations, SlotsAreReusedLastFreedFirst) {
  LocLocations table;
  table.insert_key(text("k"), text("A"), 0, false);
  // A file registered without keys (the one-per-key collection gives its count back).
  const std::uint32_t empty = table.slot_for_key(text("E"), false);
  // slot_for_key has already counted one location for E in the slot and in the total, though no
  // list received one. Both counts must be taken back, or they would claim a location that does
  // not exist.
  --table.slots[empty].key_count;
  --table.total_keys;
  table.remove_file("E");
  // With no location left that names it, the slot is free at once and needs no sweep. F can
  // therefore take the same number without any old location coming back to life under F's name.
  EXPECT_EQ(table.free_slots, (std::vector<std::uint32_t>{empty}));
  table.insert_key(text("k"), text("F"), 0, false);
  EXPECT_EQ(table.by_path.find(std::string_view("F"))->second, empty);
  EXPECT_TRUE(table.free_slots.empty());
}

// 100 locations in files of 12, 12, 13 and 63; the sweep runs when 8 x dead exceeds all.
TEST(LocLocations, SweepsOnceDeadLocationsPassAnEighth) {
  // Each key name starts with its file's name, so no two files share a key and every list has
  // exactly one location. A swept location thus takes its whole list with it, which is why
  // locations() can be tested for null. Each block builds its own table because removals change
  // it.
  const auto build = [] {
    LocLocations table;
    const std::vector<std::pair<std::string, std::uint32_t>> files{{"a", 12}, {"b", 12}, {"c", 13}, {"d", 63}};
    for (const auto& [file, count] : files)
      for (std::uint32_t i = 0; i < count; ++i) table.insert_key(text(file + std::to_string(i)), text(file), i, false);
    return table;
  };
  {
    LocLocations table = build();
    ASSERT_EQ(table.total_keys, 100u);
    // File c has 13 locations, the smallest number that passes the threshold here: 8 x 13 = 104,
    // while 8 x 12 = 96 would not. The sweep runs inside remove_file, so 100 - 13 = 87 is visible
    // right after the call.
    table.remove_file("c");  // 104 > 100
    EXPECT_EQ(table.total_keys, 87u);
    EXPECT_EQ(table.dead_keys, 0u);
    EXPECT_EQ(table.locations("c0"), nullptr);
    EXPECT_EQ(table.free_slots.size(), 1u);
  }
  {
    LocLocations table = build();
    table.remove_file("a");  // 96 is not above 100
    // total_keys goes on counting dead locations until a sweep, so it stays at 100 while dead_keys
    // rises to 12. The threshold compares against this total, not against the 88 that are live.
    EXPECT_EQ(table.total_keys, 100u);
    EXPECT_EQ(table.dead_keys, 12u);
    EXPECT_NE(table.locations("a0"), nullptr);
    EXPECT_EQ(table.freed_with_keys.size(), 1u);
    // Dead locations add up across calls: 12 from a and 12 from b make 24, and the one sweep
    // clears both files, leaving 100 - 24 = 76.
    table.remove_file("b");  // 192 > 100
    EXPECT_EQ(table.total_keys, 76u);
    EXPECT_EQ(table.locations("a0"), nullptr);
    EXPECT_EQ(table.locations("b0"), nullptr);
    EXPECT_TRUE(table.freed_with_keys.empty());
    EXPECT_EQ(table.free_slots.size(), 2u);
    // A slot on the free list must carry no count, since the next file to take it starts counting
    // from what it finds there.
    for (std::uint32_t slot : table.free_slots) EXPECT_EQ(table.slots[slot].key_count, 0u);
  }
}

TEST(LocLocations, RenameKeepsLocationsAndDropsWhatTheNewUriHeld) {
  LocLocations table;
  // The two locations of "k" have different lines, 5 from A and 2 from C. After the rename both
  // would carry the URI C, so the line is the only way to tell which one survived.
  table.insert_key(text("k"), text("A"), 5, false);
  table.insert_key(text("c_key"), text("C"), 1, false);
  table.insert_key(text("k"), text("C"), 2, false);
  // Renaming a file to its own URI must change nothing. If the step that clears the target's old
  // content ran here, the file would lose its own locations.
  table.rename_file("A", "A");
  EXPECT_EQ(live_files(table, "k"), (std::vector<std::string>{"A", "C"}));
  table.rename_file("A", "C");
  EXPECT_EQ(live_files(table, "k"), (std::vector<std::string>{"C"}));
  EXPECT_EQ(table.primary_location("k")->second, 5u);
  EXPECT_TRUE(live_files(table, "c_key").empty());
  EXPECT_EQ(table.by_path.count(std::string_view("A")), 0u);
  table.rename_file("missing", "C");  // clears C, moves nothing
  EXPECT_TRUE(live_files(table, "k").empty());
}

// ---- text table -----------------------------------------------------------------------------

TEST(LocText, TextsFollowTheOrderFilesWereFirstSeenWithTheBaseGameLast) {
  LocText table;
  // The key "other" is there to fix the file order as A before B. Later "k" receives its texts in
  // the order base, B, A, A, so a list kept in plain insertion order would fail the check below.
  table.insert(text("other"), "A", Language::English, "a0");
  table.insert(text("other"), "B", Language::English, "b0");
  table.insert_base_game(text("k"), Language::English, "base");
  table.insert(text("k"), "B", Language::English, "b1");
  table.insert(text("k"), "A", Language::French, "a1");
  table.insert(text("k"), "A", Language::English, "a2");
  // Within one file the texts keep the order they were added in, whatever their language: a1 is
  // French and still precedes the English a2. The base text was added first and comes last.
  EXPECT_EQ(live_texts(table, "k"), (std::vector<std::string>{"a1", "a2", "b1", "base"}));
  // insert_base_game takes no path. Its texts are filed under the constant kBaseGameTextFile, so
  // they share one slot that by_path finds like that of an ordinary file.
  const auto& base_slot = table.slots[table.by_path.find(kBaseGameTextFile)->second];
  EXPECT_TRUE(base_slot.base_game);
  EXPECT_EQ(loc_text::first_live_entry(table, "k")->language, Language::French);
}

TEST(LocText, RemovedFilesAreSkippedAndComeBackInPlace) {
  LocText table;
  // Together with the three entries below, the 20 fillers make 23 in all. That keeps the two
  // entries of A under the threshold, so they stay in the table as dead ones.
  for (int i = 0; i < 20; ++i) table.insert(text("filler" + std::to_string(i)), "Z", Language::English, "z");
  table.insert(text("k"), "A", Language::English, "a");
  table.insert(text("only_a"), "A", Language::English, "only");
  table.insert(text("k"), "B", Language::English, "b");
  const std::uint32_t old_slot = table.by_path.find(std::string_view("A"))->second;
  table.remove_file("A");  // 16 is not above 23: no sweep
  EXPECT_EQ(table.dead_entries, 2u);
  // entries_for_key answers null when no live entry is left, even though no sweep has dropped the
  // list. When at least one entry is live it hands out the whole list, dead entries included, so
  // callers must test each entry and must not take size() for the number of live texts.
  EXPECT_EQ(loc_text::entries_for_key(table, "only_a"), nullptr);
  EXPECT_EQ(live_texts(table, "k"), (std::vector<std::string>{"b"}));
  ASSERT_NE(loc_text::entries_for_key(table, "k"), nullptr);
  EXPECT_EQ(loc_text::entries_for_key(table, "k")->size(), 2u);  // the dead entry is still there

  // The file returns while its old entry still sits in the list of "k". It must get a new slot,
  // because reusing the old one would make the dead text "a" live again beside "a again".
  table.insert(text("k"), "A", Language::English, "a again");
  const std::uint32_t new_slot = table.by_path.find(std::string_view("A"))->second;
  EXPECT_NE(new_slot, old_slot);
  EXPECT_EQ(table.removed_slots, (std::vector<std::uint32_t>{old_slot}));
  // Slot and path id have different jobs: the slot decides whether an entry is live, the path id
  // decides its place in a list. Keeping the id is what puts "a again" before "b", although it was
  // added after it.
  EXPECT_EQ(table.slots[new_slot].path_id, table.slots[old_slot].path_id);
  EXPECT_EQ(live_texts(table, "k"), (std::vector<std::string>{"a again", "b"}));
}

// 80 live entries; the sweep runs when 8 x dead exceeds all entries.
TEST(LocText, SweepsOnceDeadEntriesPassAnEighth) {
  // The total is 80 whatever the argument, so only the share of R varies. Each key is used once,
  // which makes by_key.size() equal to the number of entries, dead ones included, until a sweep.
  const auto build = [](std::uint32_t removed_size) {
    LocText table;
    for (std::uint32_t i = 0; i < removed_size; ++i) table.insert(text("r" + std::to_string(i)), "R", Language::English, "r");
    for (std::uint32_t i = removed_size; i < 80; ++i) table.insert(text("k" + std::to_string(i)), "K", Language::English, "k");
    return table;
  };
  // With 10 entries in R the product is exactly 80, the edge case: equal is not enough, the
  // comparison is strict. The next size, 11, gives 88 and leaves 80 - 11 = 69 entries.
  LocText no_sweep = build(10);
  no_sweep.remove_file("R");  // 80 is not above 80
  EXPECT_EQ(no_sweep.total_entries, 80u);
  EXPECT_EQ(no_sweep.dead_entries, 10u);
  EXPECT_EQ(no_sweep.by_key.size(), 80u);
  // No slot is free yet, since the ten dead entries still refer to R's slot. In the second half
  // the sweep drops them first and only then may the slot be handed out again.
  EXPECT_TRUE(no_sweep.free_slots.empty());

  LocText sweep = build(11);
  sweep.remove_file("R");  // 88 > 80
  EXPECT_EQ(sweep.total_entries, 69u);
  EXPECT_EQ(sweep.dead_entries, 0u);
  EXPECT_EQ(sweep.by_key.size(), 69u);
  EXPECT_TRUE(sweep.removed_slots.empty());
  EXPECT_EQ(sweep.free_slots.size(), 1u);
}

TEST(LocText, RenameOntoAnIndexedFileKeepsTheMovedTexts) {
  LocText table;
  table.insert(text("k"), "A", Language::English, "a");
  table.insert(text("k"), "B", Language::English, "b");
  table.insert(text("k"), "C", Language::English, "c");
  table.insert(text("c_only"), "C", Language::English, "c2");
  // C is already in the table, so its texts "c" and "c2" die before the URI passes to A's texts.
  // c_only shows that keys found only in the old C are cleared too, not just those both files
  // share.
  table.rename_file("A", "C");
  EXPECT_EQ(live_texts(table, "k"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loc_text::entries_for_key(table, "c_only"), nullptr);
  // The new URI took A's path id: a text added under it lands before B's.
  table.insert(text("k"), "C", Language::English, "a2");
  EXPECT_EQ(live_texts(table, "k"), (std::vector<std::string>{"a", "a2", "b"}));
  table.rename_file("C", "C");
  EXPECT_EQ(live_texts(table, "k"), (std::vector<std::string>{"a", "a2", "b"}));
}

// ---- collection -----------------------------------------------------------------------------

localization::LocalisationEntry entry(std::string key, std::string value, std::uint64_t line) {
  localization::LocalisationEntry e;
  e.key = std::move(key);
  e.value = std::move(value);
  e.key_position.line = line;
  return e;
}

// The language is given outright and need not agree with the file name, which lets a test use
// Language::Unknown or a name with no real language in it.
localization::LocalisationFile file(std::string path, Language language,
                                    std::vector<localization::LocalisationEntry> entries) {
  localization::LocalisationFile f;
  f.path = std::move(path);
  f.language = language;
  f.entries = std::move(entries);
  return f;
}

// Parsed files carry paths while both tables are keyed by URI, so expected values must go through
// the same conversion as the collected ones.
std::string file_uri(const std::string& path) { return paths::path_to_uri_string(path); }

TEST(LocCollection, StoredTextsOfRawValues) {
  // In order, the cases show that a # inside quotes is text, that an unquoted value ends at the #
  // and loses its trailing spaces, that leading spaces stay, that a value with no closing quote is
  // cut at the # as well, and that inner quotes are kept.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"("a # b" # comment)", "a # b"},
      {R"(plain text   # comment)", "plain text"},
      {R"(  lead)", "  lead"},
      {R"("never closed  # c)", "never closed"},
      {R"("say "hi" now" # x)", R"(say "hi" now)"},
  };
  std::vector<localization::LocalisationEntry> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) entries.push_back(entry("k" + std::to_string(i), cases[i].first, i + 2));
  entries.push_back(entry("empty", R"("")", 20));
  const std::vector files{file("/m/localisation/a_l_english.yml", Language::English, entries)};
  LocText texts;
  LocLocations locations;
  // The null pointer means there is no index to share key strings with. The first flag says
  // whether texts of other languages are kept, the second whether a key keeps all its locations or
  // just one.
  loc_locations::collect_from_files(files, nullptr, Language::English, false, true, texts, locations);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(live_texts(texts, "k" + std::to_string(i)), std::vector<std::string>{cases[i].second}) << cases[i].first;
  }
  EXPECT_EQ(loc_text::entries_for_key(texts, "empty"), nullptr);
  const auto empty_location = locations.primary_location("empty");
  ASSERT_TRUE(empty_location);
  EXPECT_EQ(empty_location->first.view(), file_uri("/m/localisation/a_l_english.yml"));
  EXPECT_EQ(empty_location->second, 19u);
}

TEST(LocCollection, LanguagesDecideWhichTextsAreKept) {
  const std::vector files{
      file("/m/localisation/x.yml", Language::Unknown, {entry("Key", "\"unknown\"", 1)}),
      file("/m/localisation/f_l_french.yml", Language::French, {entry("KEY", "\"french\"", 1)}),
  };
  {
    // Unknown is treated as the wanted language, so that text is kept and stored as English. The
    // French text is dropped, but its location is not: the flag limits texts only.
    LocText texts;
    LocLocations locations;
    loc_locations::collect_from_files(files, nullptr, Language::English, false, true, texts, locations);
    EXPECT_EQ(live_texts(texts, "key"), std::vector<std::string>{"unknown"});
    EXPECT_EQ(loc_text::first_live_entry(texts, "key")->language, Language::English);
    // Keys that differ only in letter case share one list; the english (preferred) file first.
    EXPECT_EQ(live_files(locations, "key"),
              (std::vector<std::string>{file_uri("/m/localisation/x.yml"), file_uri("/m/localisation/f_l_french.yml")}));
  }
  {
    LocText texts;
    LocLocations locations;
    loc_locations::collect_from_files(files, nullptr, Language::English, true, true, texts, locations);
    EXPECT_EQ(live_texts(texts, "key"), (std::vector<std::string>{"unknown", "french"}));
  }
}

TEST(LocCollection, OneLocationPerKeyPrefersTheLastPreferredDefinition) {
  const auto only = [](const std::vector<localization::LocalisationFile>& files) {
    LocText texts;
    LocLocations locations;
    loc_locations::collect_from_files(files, nullptr, Language::English, false, false, texts, locations);
    // Looks at the raw list and not at live locations, so a replaced location must be gone from it
    // and from the count, not merely marked dead.
    EXPECT_EQ(locations.by_key.find(std::string_view("k"))->second.size(), 1u);
    EXPECT_EQ(locations.total_keys, 1u);
    return *locations.primary_location("k");
  };
  const auto a = file("/m/a_l_french.yml", Language::French, {entry("k", "\"a\"", 3)});
  const auto b = file("/m/b_l_english.yml", Language::English, {entry("k", "\"b\"", 7)});
  const auto c = file("/m/c_l_english.yml", Language::English, {entry("k", "\"c\"", 9)});
  const auto d = file("/m/d_l_french.yml", Language::French, {entry("k", "\"d\"", 4)});
  const auto english = only({a, b, c});
  EXPECT_EQ(english.first.view(), file_uri("/m/c_l_english.yml"));
  EXPECT_EQ(english.second, 8u);
  const auto french = only({a, d});
  EXPECT_EQ(french.first.view(), file_uri("/m/a_l_french.yml"));
  EXPECT_EQ(french.second, 2u);
}

// What the table records for one file, read from the file's own list: each key once, none for a
// base-game, unknown or removed file, and not a key whose one kept location went to another file.
TEST(LocLocations, FileKeysAreTheKeysWhoseListsStillNameTheFile) {
  const auto keys_of = [](const LocLocations& table, std::string_view uri) {
    std::vector<std::string> out;
    for (const auto& key : table.file_keys(uri)) out.emplace_back(key.view());
    std::sort(out.begin(), out.end());
    return out;
  };
  using Keys = std::vector<std::string>;
  LocLocations table;
  // A defines k1 twice, which makes two locations but must give one key. B's preferred location
  // for k2 goes in front of A's without taking it away, so both files list k2.
  table.insert_key(text("k1"), text("A"), 1, false);
  table.insert_key(text("k1"), text("A"), 2, false);
  table.insert_key(text("k2"), text("A"), 3, false);
  table.insert_key(text("k2"), text("B"), 1, true);
  table.append_base_game_location(text("k3"), text("G"), 1);
  EXPECT_EQ(keys_of(table, "A"), (Keys{"k1", "k2"}));
  EXPECT_EQ(keys_of(table, "B"), (Keys{"k2"}));
  EXPECT_EQ(keys_of(table, "G"), Keys{});
  EXPECT_EQ(keys_of(table, "unknown"), Keys{});
  table.rename_file("A", "A2");
  EXPECT_EQ(keys_of(table, "A2"), (Keys{"k1", "k2"}));
  table.remove_file("A2");
  EXPECT_EQ(keys_of(table, "A2"), Keys{});
  // The freed slot taken by another file holds that file's keys only.
  table.remove_file("B");
  table.insert_key(text("k9"), text("C"), 1, false);
  EXPECT_EQ(keys_of(table, "C"), (Keys{"k9"}));

  LocText texts;
  LocLocations one;
  const std::vector files{file("/m/a_l_french.yml", Language::French, {entry("k", "\"a\"", 3), entry("j", "\"j\"", 4)}),
                          file("/m/b_l_english.yml", Language::English, {entry("k", "\"b\"", 7)})};
  loc_locations::collect_from_files(files, nullptr, Language::English, false, false, texts, one);
  EXPECT_EQ(keys_of(one, file_uri("/m/a_l_french.yml")), (Keys{"j"}));
  EXPECT_EQ(keys_of(one, file_uri("/m/b_l_english.yml")), (Keys{"k"}));
}

// Removing files gives each file's keys from its own list, split by whether another file (a
// base-game one included, or one that took the file's only location) also named them; the keys
// only the removed files name are "alone".
TEST(LocLocations, RemovedFilesGiveTheirKeysSplitByWhetherAnotherFileNamesThem) {
  using Keys = std::vector<std::string>;
  const auto sorted = [](const std::vector<index::SharedText>& keys) {
    Keys out;
    for (const auto& key : keys) out.emplace_back(key.view());
    std::sort(out.begin(), out.end());
    return out;
  };
  LocLocations table;
  // A's keys cover each case: named by A alone, named twice by A, and shared with an ordinary or a
  // base-game file. B shares one key with A and one with C, which is removed before B is.
  table.insert_key(text("alone"), text("A"), 1, false);
  table.insert_key(text("twice"), text("A"), 2, false);
  table.insert_key(text("twice"), text("A"), 3, false);
  table.insert_key(text("with_b"), text("A"), 4, false);
  table.insert_key(text("with_base"), text("A"), 5, false);
  table.insert_key(text("with_b"), text("B"), 1, true);
  table.insert_key(text("with_gone"), text("B"), 2, false);
  table.insert_key(text("with_gone"), text("C"), 1, false);
  // One of eight locations is now dead, and 8 x 1 is not above 8, so no sweep runs and the list of
  // with_gone still holds C's dead location when the next steps work on it.
  table.remove_file("C");
  table.append_base_game_location(text("with_base"), text("G"), 1);
  table.append_base_game_location(text("with_gone"), text("G"), 2);
  // Keys come back once per location, so "twice" appears two times and a caller that needs
  // distinct keys has to remove repeats. The unknown URI in the same call is passed over.
  auto removed = table.remove_files({"A", "unknown"});
  EXPECT_EQ(sorted(removed.alone), (Keys{"alone", "twice", "twice"}));
  EXPECT_EQ(sorted(removed.shared), (Keys{"with_b", "with_base"}));
  EXPECT_TRUE(table.file_keys("A").empty());
  // A file whose partner went meanwhile keeps the key as shared: checked, never wrongly alone.
  removed = table.remove_files({"B"});
  EXPECT_EQ(sorted(removed.alone), Keys{});
  EXPECT_EQ(sorted(removed.shared), (Keys{"with_b", "with_gone"}));

  // One location per key: the file whose location was taken still lists the key, as shared.
  LocText texts;
  LocLocations one;
  const std::vector files{file("/m/a_l_french.yml", Language::French, {entry("k", "\"a\"", 3), entry("j", "\"j\"", 4)}),
                          file("/m/b_l_english.yml", Language::English, {entry("k", "\"b\"", 7)})};
  loc_locations::collect_from_files(files, nullptr, Language::English, false, false, texts, one);
  // b has taken the only location of "k", so the key's list no longer names a. Reporting "k" as
  // alone would wrongly suggest that no file defines it any more.
  removed = one.remove_files({file_uri("/m/a_l_french.yml")});
  EXPECT_EQ(sorted(removed.alone), Keys{"j"});
  EXPECT_EQ(sorted(removed.shared), Keys{"k"});
}

TEST(LocCollection, KeysAreLowerCasedAndSharedWithTheIndex) {
  const std::vector files{file("/m/localisation/a_l_english.yml", Language::English,
                               {entry("ΟΔΟΣ_Key", "\"t\"", 1), entry("Other", "\"o\"", 2)})};
  const auto index = localization::service::build_index(files, std::nullopt);
  LocText texts;
  LocLocations locations;
  loc_locations::collect_from_files(files, &index, Language::English, false, true, texts, locations);
  // The Greek letters make lower-casing by ASCII rules insufficient. The expected key is computed
  // with the Unicode helper, not written out by hand.
  const std::string lower = support::unicode::to_lower("ΟΔΟΣ_Key");
  const auto key = texts.by_key.find(std::string_view(lower));
  ASSERT_NE(key, texts.by_key.end());
  const auto indexed = index.all_keys.find(std::string_view(lower));
  ASSERT_NE(indexed, index.all_keys.end());
  // Comparing contents would pass with separate copies too. same_storage shows that both tables
  // hold the very string of the index, so a key's characters exist once.
  EXPECT_TRUE(key->first.same_storage(*indexed));
  EXPECT_TRUE(locations.by_key.find(std::string_view(lower))->first.same_storage(*indexed));
  EXPECT_EQ(live_texts(texts, "other"), std::vector<std::string>{"o"});
}

// Filling both tables from many files at once (prepared on the worker threads) gives the very
// tables that adding every entry one by one, in file and line order, gives: the same slots and
// counts, and the same order in every key's list for keys defined in many files of both kinds.
TEST(LocCollection, FilesAtOnceEqualEntriesOneByOne) {
  std::vector<localization::LocalisationFile> files;
  for (int f = 0; f < 48; ++f) {
    // The order of the tests matters: file 15 is French although 15 also divides by 5, file 5 is
    // Unknown and file 1 English.
    const Language language = f % 3 == 0 ? Language::French : (f % 5 == 0 ? Language::Unknown : Language::English);
    std::vector<localization::LocalisationEntry> entries;
    if (f % 7 != 3) {  // some files define nothing
      for (int i = 0; i < 20; ++i) {
        // "Shared" in every file (in both letter cases), the "k" keys in about half of them, and
        // values that leave no text (a file of only empty texts registers no text slot).
        const std::string key = i == 0 ? (f % 2 == 0 ? "Shared" : "SHARED") : "k" + std::to_string((i * 7 + f) % 30);
        const std::string value =
            f % 11 == 4 || i % 4 == 1 ? "\"\"" : "\"v" + std::to_string(f) + "_" + std::to_string(i) + "\"";
        entries.push_back(entry(key, value, static_cast<std::uint64_t>(i + 2)));
      }
    }
    files.push_back(file("/m/localisation/f" + std::to_string(f) + "_l_x.yml", language, std::move(entries)));
  }
  const auto index = localization::service::build_index(files, std::nullopt);
  for (const bool keep_all : {false, true}) {
    LocText texts;
    LocLocations locations;
    loc_locations::collect_from_files(files, &index, Language::English, keep_all, true, texts, locations);

    LocText one_texts;
    LocLocations one_locations;
    for (const auto& f : files) {
      // The reference run repeats the collection rules by hand: Unknown counts as English, lines
      // are stored from 0, and the location goes in before the language and empty-text checks,
      // since those only concern texts.
      const Language language = f.language == Language::Unknown ? Language::English : f.language;
      const SharedText uri(file_uri(f.path));
      for (const auto& e : f.entries) {
        const SharedText key = loc_locations::shared_key(e.key, &index);
        one_locations.insert_key(key, uri, static_cast<std::uint32_t>(e.key_position.line - 1),
                                 language == Language::English);
        if (language != Language::English && !keep_all) continue;
        std::string shown = analysis::loc::display_text(e.value);
        if (!shown.empty()) one_texts.insert(key, uri.view(), language, std::move(shown));
      }
    }

    // Slots are compared by position because locations and entries refer to files by slot number.
    // A bulk run that registered files in another order would fail here first.
    ASSERT_EQ(locations.slots.size(), one_locations.slots.size());
    for (std::size_t i = 0; i < locations.slots.size(); ++i) {
      EXPECT_EQ(locations.slots[i].path.view(), one_locations.slots[i].path.view());
      EXPECT_EQ(locations.slots[i].key_count, one_locations.slots[i].key_count);
    }
    EXPECT_EQ(locations.total_keys, one_locations.total_keys);
    ASSERT_EQ(locations.by_key.size(), one_locations.by_key.size());
    // Walking only the reference table is enough: the sizes are equal, so if each of its keys is
    // found, the bulk table cannot hold an extra one.
    for (const auto& [key, list] : one_locations.by_key) {
      const auto* got = locations.locations(key.view());
      ASSERT_NE(got, nullptr) << key.view();
      EXPECT_EQ(std::vector<KeyLocation>(got->begin(), got->end()), std::vector<KeyLocation>(list.begin(), list.end()))
          << key.view();
    }

    ASSERT_EQ(texts.slots.size(), one_texts.slots.size());
    for (std::size_t i = 0; i < texts.slots.size(); ++i) {
      EXPECT_EQ(texts.slots[i].path_id, one_texts.slots[i].path_id);
      EXPECT_EQ(texts.slots[i].entry_count, one_texts.slots[i].entry_count);
    }
    EXPECT_EQ(texts.total_entries, one_texts.total_entries);
    ASSERT_EQ(texts.by_key.size(), one_texts.by_key.size());
    for (const auto& [key, list] : one_texts.by_key) {
      const auto found = texts.by_key.find(key.view());
      ASSERT_NE(found, texts.by_key.end()) << key.view();
      ASSERT_EQ(found->second.size(), list.size()) << key.view();
      for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(found->second[i].text, list[i].text);
        EXPECT_EQ(found->second[i].slot, list[i].slot);
        EXPECT_EQ(found->second[i].language, list[i].language);
      }
    }
    // Guards against a comparison of near-empty tables. "Shared" is defined by the 41 files that
    // have entries, so its list must be long in both rounds.
    EXPECT_GT(live_texts(texts, "shared").size(), 1u);
    EXPECT_GT(live_files(locations, "shared").size(), 20u);
  }
}

}  // namespace
}  // namespace qelvok::lsp::test
