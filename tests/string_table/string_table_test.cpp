#include "string_table/string_table.hpp"
#include "string_table/intern_all.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qelvok::string_table {
namespace {

std::uint32_t index_bits(StringId id) { return id & 0x1FFFFFF; }

TEST(StringTable, EmptyTextIsIdZero) {
  const auto t = new_table();
  EXPECT_EQ(intern(t, ""), (InternedText{0, 0}));
  EXPECT_EQ(intern_with_overlay(with_overlay(t), ""), (InternedText{0, 0}));
  EXPECT_EQ(resolve(t, 0), "");
  for (std::uint32_t shard : {1u, 17u, 63u}) EXPECT_EQ(resolve(t, shard << 26), "");
  EXPECT_EQ(resolve(t, 5), std::nullopt);  // index beyond the shard's entries
  EXPECT_EQ(stats(t), (StringTableStats{64, 0, 0, 0, 0}));
}

TEST(StringTable, FoldedAndExactIds) {
  const auto t = new_table();
  const InternedText foo_cap = intern(t, "Foo");
  const std::uint32_t s = shard_of("Foo");
  EXPECT_EQ(shard_of("foo"), s);
  EXPECT_EQ(shard_of("FOO"), s);
  EXPECT_EQ(foo_cap.exact, (s << 26) | 1);
  EXPECT_EQ(foo_cap.folded, (s << 26) | 2);
  EXPECT_EQ(resolve(t, foo_cap.folded), "foo");
  EXPECT_EQ(intern(t, "foo"), (InternedText{foo_cap.folded, foo_cap.folded}));
  const InternedText upper = intern(t, "FOO");
  EXPECT_EQ(upper.folded, foo_cap.folded);
  EXPECT_EQ(upper.exact, (s << 26) | 3);
  EXPECT_EQ(stats(t).entries, 64u + 3u);
  EXPECT_EQ(stats(t).text_bytes, 9u);
  EXPECT_EQ(stats(t).map_bytes, 9u);
  // Interning again gives the same ids.
  EXPECT_EQ(intern_with_overlay(t, "Foo"), foo_cap);
}

TEST(StringTable, UnicodeFolding) {
  const auto t = new_table();
  // Sharp s lower-cases to itself: its own folded form, one entry.
  const InternedText sharp = intern(t, "stra\xC3\x9F" "e");
  EXPECT_EQ(sharp.folded, sharp.exact);
  EXPECT_EQ(folded_form("stra\xC3\x9F" "e"), std::nullopt);
  const InternedText upper = intern(t, "\xC3\x84RGER");  // ÄRGER
  EXPECT_EQ(resolve(t, upper.folded), "\xC3\xA4rger");
  EXPECT_EQ(shard_of("\xC3\x84RGER"), shard_of("\xC3\xA4rger"));
  EXPECT_EQ(intern(t, "\xC3\xA4rger").exact, upper.folded);
}

TEST(StringTable, ShardChoiceFollowsTheFixedHash) {
  // h = (h + b) * 0xF1357AEA2E62A9C5 over the lower-cased bytes; shard = (h >> 32) & 63.
  auto expected = [](std::string_view lowered) {
    std::uint64_t h = 0;
    for (unsigned char b : lowered) h = (h + b) * 0xF1357AEA2E62A9C5ULL;
    return static_cast<std::uint32_t>((h >> 32) & 63);
  };
  for (std::string_view text : {"a", "limit", "has_country_flag", "x_1"}) EXPECT_EQ(shard_of(text), expected(text));
  EXPECT_EQ(shard_of("LIMIT"), expected("limit"));
  EXPECT_EQ(shard_of("\xC3\x84"), expected("\xC3\xA4"));
  // Every length up to a few steps of four bytes, capitals and the bytes around 'A'..'Z' at
  // every place, and a non-ASCII character late in a long text.
  const std::string alphabet = "@AZ[`az{_0Q9.";
  for (std::size_t length = 0; length <= 41; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[(i * 7 + length) % alphabet.size()]);
    std::string lowered = text;
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    EXPECT_EQ(shard_of(text), expected(lowered)) << text;
    EXPECT_EQ(folded_form(text).has_value(), lowered != text) << text;
  }
  EXPECT_EQ(shard_of("Some_Long_Country_Flag_Name_\xC3\x84"), expected("some_long_country_flag_name_\xC3\xA4"));
  std::set<std::uint32_t> shards;
  for (int i = 0; i < 2000; ++i) shards.insert(shard_of("key_" + std::to_string(i)));
  EXPECT_EQ(shards.size(), 64u);
}

TEST(StringTable, OverlayIds) {
  const auto shared = new_table();
  const InternedText known = intern(shared, "known");
  const auto handle = with_overlay(shared);
  ASSERT_NE(handle.overlay, nullptr);
  EXPECT_EQ(intern_with_overlay(handle, "known"), known);
  EXPECT_EQ(intern(handle, "known"), known);

  const InternedText fresh = intern_with_overlay(handle, "Fresh");
  EXPECT_TRUE(is_overlay_id(fresh.exact));
  EXPECT_TRUE(is_overlay_id(fresh.folded));
  EXPECT_EQ(fresh.exact, (0u << 26) | kOverlayBit | (0u << 17) | 0u);
  EXPECT_EQ(fresh.folded, fresh.exact + 1);
  EXPECT_EQ(resolve(handle, fresh.folded), "fresh");
  // Folded form already shared: the overlay entry points at the shared folded id.
  const InternedText known_cap = intern_with_overlay(handle, "KNOWN");
  EXPECT_TRUE(is_overlay_id(known_cap.exact));
  EXPECT_EQ(known_cap.folded, known.exact);
  EXPECT_EQ(stats(shared).overlays, 1u);
  EXPECT_EQ(stats(shared).overlay_entries, 3u);

  // Later interned into the shared table through another handle: two exact ids while the
  // overlay lives; the overlay handle keeps its own.
  const InternedText fresh_shared = intern(shared, "Fresh");
  EXPECT_FALSE(is_overlay_id(fresh_shared.exact));
  EXPECT_NE(fresh_shared.exact, fresh.exact);
  EXPECT_EQ(intern_with_overlay(handle, "Fresh"), fresh_shared);  // shared ids win once known

  // An overlay id resolves through any handle of the table while its overlay lives.
  EXPECT_EQ(resolve(shared, fresh.exact), "Fresh");
  EXPECT_EQ(overlay_for_id(shared, fresh.exact), handle.overlay);
  EXPECT_EQ(with_text(shared, fresh.exact, [](std::string_view s) { return s.size(); }), 5u);
}

TEST(StringTable, DeadOverlaySlotIsReusedWithNextGeneration) {
  const auto shared = new_table();
  StringId stale;
  {
    const auto handle = with_overlay(shared);
    stale = intern_with_overlay(handle, "gone").exact;
    EXPECT_EQ(resolve(shared, stale), "gone");
  }
  EXPECT_EQ(resolve(shared, stale), std::nullopt);  // overlay dead
  const auto next = with_overlay(shared);
  EXPECT_EQ(next.overlay->slot(), 0u);
  EXPECT_EQ(next.overlay->generation(), 1u);
  intern_with_overlay(next, "other");
  EXPECT_EQ(resolve(shared, stale), std::nullopt);  // slot reused with another generation
  EXPECT_EQ(stats(shared).overlays, 1u);
}

TEST(StringTable, AtMost256LiveOverlays) {
  const auto shared = new_table();
  std::vector<StringTable> live;
  for (int i = 0; i < 256; ++i) {
    live.push_back(with_overlay(shared));
    ASSERT_NE(live.back().overlay, nullptr);
    EXPECT_EQ(live.back().overlay->slot(), static_cast<std::uint32_t>(i));
  }
  const auto none = with_overlay(shared);
  EXPECT_EQ(none.overlay, nullptr);
  EXPECT_FALSE(is_overlay_id(intern_with_overlay(none, "x").exact));
  live[17] = new_table();  // drops that overlay
  const auto reused = with_overlay(shared);
  ASSERT_NE(reused.overlay, nullptr);
  EXPECT_EQ(reused.overlay->slot(), 17u);
  EXPECT_EQ(reused.overlay->generation(), 1u);
  const StringId id = intern_with_overlay(reused, "y").exact;
  EXPECT_EQ(id, (1u << 26) | kOverlayBit | (17u << 17));
}

TEST(StringTable, FullOverlaySpillsIntoSharedTable) {
  const auto shared = new_table();
  const auto handle = with_overlay(shared);
  for (std::uint32_t i = 0; i + 1 < kOverlayIndexLimit; ++i) {
    ASSERT_TRUE(is_overlay_id(intern_with_overlay(handle, "w" + std::to_string(i)).exact));
  }
  // One slot left: a text needing a new folded entry too does not fit and goes to the shards.
  const InternedText two = intern_with_overlay(handle, "Upper");
  EXPECT_FALSE(is_overlay_id(two.exact));
  EXPECT_FALSE(is_overlay_id(two.folded));
  // The last entry takes a text that is its own folded form.
  const InternedText last = intern_with_overlay(handle, "last");
  EXPECT_TRUE(is_overlay_id(last.exact));
  EXPECT_EQ(last.exact & 0x1FFFF, kOverlayIndexLimit - 1);
  EXPECT_FALSE(is_overlay_id(intern_with_overlay(handle, "more").exact));
  EXPECT_EQ(handle.overlay->size(), kOverlayIndexLimit);
}

TEST(StringTable, SeparateTablesGiveTheirOwnIds) {
  // Repeated interning on one thread is answered from a per-thread memo; it must never hand
  // one table's ids to another table, also when a table dies and a new one takes its place.
  for (int round = 0; round < 3; ++round) {
    const auto a = new_table();
    intern(a, "alpha");
    const InternedText in_a = intern(a, "beta");
    const auto b = new_table();
    const InternedText in_b = intern_with_overlay(b, "beta");
    EXPECT_EQ(index_bits(in_b.exact), 1u);
    EXPECT_EQ(resolve(b, in_b.exact), "beta");
    EXPECT_EQ(intern(a, "beta"), in_a);
    EXPECT_EQ(intern(b, "beta"), in_b);
  }
}

TEST(StringTable, OneThreadAddingToManyTablesInTurn) {
  // Texts a thread adds are stored in memory the thread keeps per table; switching among more
  // tables than it keeps, and tables dying and being made in between, must never let one
  // table's texts overwrite another's.
  std::vector<StringTable> tables;
  for (int i = 0; i < 6; ++i) tables.push_back(new_table());
  std::vector<std::vector<InternedText>> ids(tables.size());
  for (int k = 0; k < 150; ++k) {
    for (std::size_t t = 0; t < tables.size(); ++t) ids[t].push_back(intern(tables[t], "Text_" + std::to_string(t) + "_" + std::to_string(k)));
    if (k == 75) {
      tables[2] = new_table();
      ids[2].assign(76, InternedText{});
    }
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (std::size_t k = (t == 2 ? 76 : 0); k < ids[t].size(); ++k) {
      const std::string text = "Text_" + std::to_string(t) + "_" + std::to_string(k);
      EXPECT_EQ(resolve(tables[t], ids[t][k].exact), text);
      EXPECT_EQ(resolve(tables[t], ids[t][k].folded), "t" + text.substr(1));
    }
  }
}

TEST(StringTable, InternAllMatchesInterningOneByOne) {
  // More texts than one prefetched batch: new and known texts, repeats within the batch, the
  // empty text, capitalised and non-ASCII spellings, a spelling of a folded form the table held.
  std::vector<std::string> owned = {"", "alpha", "Alpha", "ALPHA", "beta", "alpha", "\xC3\x84rger", "\xC3\xA4rger", "Beta"};
  for (int i = 0; i < 40; ++i) owned.push_back((i % 2 ? "Word_" : "word_") + std::to_string(i % 25));
  std::vector<std::string_view> texts(owned.begin(), owned.end());
  const auto t = new_table();
  intern(t, "beta");
  std::vector<InternedText> all(texts.size());
  intern_all(t, texts, all);
  const auto u = new_table();
  intern(u, "beta");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(all[i], intern(u, texts[i])) << texts[i];
    EXPECT_EQ(resolve(t, all[i].exact), std::string(texts[i]));
  }
  EXPECT_EQ(stats(t), stats(u));
}

TEST(StringTable, TextHashTakesTheTailAsAZeroPaddedWord) {
  // The last bytes of a text enter the hash as a zero-padded word, whatever the text's length.
  const auto reference = [](std::string_view text) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = 0x243F6A8885A308D3ULL ^ (text.size() * k);
    for (std::size_t at = 0; at < text.size(); at += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, text.data() + at, std::min<std::size_t>(8, text.size() - at));
      h = (h ^ w) * k;
      h ^= h >> 29;
    }
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  };
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(0x80 + i * 37));
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length + offset <= 48; ++length) {
      const std::string_view text = std::string_view(bytes).substr(offset, length);
      EXPECT_EQ(detail::TextHash{}(text), reference(text)) << offset << " " << length;
    }
  }
}

TEST(StringTable, InternAllFromManyThreadsAgrees) {
  // Threads adding the same new texts at once (spellings of one folded form among them, spread
  // over every shard) all get the ids one table holds, and the table holds what interning the
  // texts one by one adds.
  std::vector<std::string> owned;
  for (int i = 0; i < 600; ++i) {
    const std::string word = "name_" + std::to_string(i % 300);
    owned.push_back(i % 3 == 0 ? word : i % 3 == 1 ? "Name_" + std::to_string(i % 300) : "NAME_" + word.substr(5));
  }
  std::vector<std::string_view> texts(owned.begin(), owned.end());
  const auto t = new_table();
  constexpr int kThreads = 4;
  std::vector<std::vector<InternedText>> results(kThreads, std::vector<InternedText>(texts.size()));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      intern_all(t, texts, results[k]);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int k = 1; k < kThreads; ++k) EXPECT_EQ(results[k], results[0]);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(resolve(t, results[0][i].exact), owned[i]);
    EXPECT_EQ(resolve(t, results[0][i].folded), folded_form(owned[i]).value_or(owned[i]));
    EXPECT_EQ(intern(t, texts[i]), results[0][i]);
  }
  const auto u = new_table();
  for (const std::string_view text : texts) intern(u, text);
  EXPECT_EQ(stats(t), stats(u));
}

TEST(StringTable, SameIdInTwoTablesResolvesToEachTablesText) {
  // Texts are remembered per thread too; an id that two tables share names different texts.
  for (int round = 0; round < 3; ++round) {
    const auto a = new_table();
    const auto b = new_table();
    const InternedText in_a = intern(a, "alpha");
    InternedText in_b;
    // Find a text of b that lands on the same shard slot as "alpha" does in a.
    for (int i = 0; i < 100000 && in_b.exact != in_a.exact; ++i) in_b = intern(b, "t" + std::to_string(i));
    ASSERT_EQ(in_b.exact, in_a.exact);
    EXPECT_EQ(resolve(a, in_a.exact), "alpha");
    EXPECT_NE(resolve(b, in_b.exact), "alpha");
    EXPECT_EQ(resolve(a, in_a.exact), "alpha");
  }
}

TEST(StringTable, HandleWithoutTableIsRefused) {
  const StringTable none;
  EXPECT_THROW(intern(none, "x"), std::logic_error);
  EXPECT_THROW(intern_with_overlay(none, "x"), std::logic_error);
  EXPECT_THROW(with_overlay(none), std::logic_error);
  EXPECT_EQ(resolve(none, 0), std::nullopt);
}

TEST(StringTable, ShardInsertOnPrivateData) {
  ShardData data;
  data.entries.push_back({});
  const InternedText a = shard_insert(data, 5, "Ab");
  EXPECT_EQ(a, (InternedText{(5u << 26) | 2, (5u << 26) | 1}));
  EXPECT_EQ(shard_insert(data, 5, "Ab"), a);
  EXPECT_EQ(data.entries.size(), 3u);
}

TEST(StringTable, ConcurrentInterningGivesOneIdPerText) {
  const auto t = new_table();
  constexpr int kThreads = 8;
  constexpr int kTexts = 3000;
  std::vector<std::vector<InternedText>> got(kThreads, std::vector<InternedText>(kTexts));
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      const auto handle = (th % 2) ? with_overlay(t) : t;  // half of them through overlays
      for (int k = 0; k < kTexts; ++k) {
        const int i = (k * 7 + th * 131) % kTexts;
        const std::string text = (i % 3 ? "Name_" : "name_") + std::to_string(i);
        got[th][i] = (th % 2) ? intern_with_overlay(handle, text) : intern(t, text);
        EXPECT_EQ(resolve(handle, got[th][i].exact), text);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int th = 2; th < kThreads; th += 2) EXPECT_EQ(got[th], got[0]);
  std::set<StringId> exact;
  for (const auto& id : got[0]) exact.insert(id.exact);
  EXPECT_EQ(exact.size(), static_cast<std::size_t>(kTexts));
  for (const auto& id : got[0]) EXPECT_LT(index_bits(id.exact), 0x2000000u);
}

TEST(StringTable, ConcurrentSpellingsOfOneName) {
  // Threads race to add the spellings of the same names ("key_i", "Key_i", "KEY_i") in different
  // orders, so an insertion often finds its text or only its folded form added meanwhile. Every
  // thread must get the same ids, every id must still give back its own text afterwards (a
  // text built for an insertion that lost the race must not take the place of one that won),
  // and the table must hold each spelling once.
  constexpr int kThreads = 6;
  constexpr int kNames = 1500;
  const char* const kSpellings[] = {"key_", "Key_", "KEY_"};
  auto text_of = [&](int name, int spelling) { return kSpellings[spelling] + std::to_string(name) + "_x"; };
  const auto t = new_table();
  std::vector<std::vector<InternedText>> got(kThreads, std::vector<InternedText>(kNames * 3));
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      for (int k = 0; k < kNames * 3; ++k) {
        const int name = (k / 3 * 7 + th * 101) % kNames;
        const int spelling = (k + th) % 3;
        got[th][name * 3 + spelling] = intern(t, text_of(name, spelling));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int th = 1; th < kThreads; ++th) EXPECT_EQ(got[th], got[0]);
  for (int name = 0; name < kNames; ++name) {
    const InternedText lower = got[0][name * 3];
    EXPECT_EQ(lower.folded, lower.exact);
    for (int spelling = 0; spelling < 3; ++spelling) {
      const InternedText id = got[0][name * 3 + spelling];
      EXPECT_EQ(id.folded, lower.exact);
      EXPECT_EQ(resolve(t, id.exact), text_of(name, spelling));
    }
  }
  EXPECT_EQ(stats(t).entries, 64u + 3u * kNames);
}

TEST(StringTable, ConcurrentGrowthOfOneShard) {
  // Enough texts of one shard that its lookup table grows several times and its entries pass
  // the first block of 4096, while other threads keep looking up texts it already holds.
  std::vector<std::string> texts;
  for (int i = 0; texts.size() < 10000; ++i) {
    std::string text = (i % 4 ? "grow_" : "Grow_") + std::to_string(i);
    if (shard_of(text) == 7) texts.push_back(std::move(text));
  }
  const auto t = new_table();
  std::vector<InternedText> early;
  for (int i = 0; i < 50; ++i) early.push_back(intern(t, texts[i]));
  constexpr int kWriters = 4;
  std::vector<std::vector<InternedText>> got(kWriters, std::vector<InternedText>(texts.size()));
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::size_t i = (k * 13 + static_cast<std::size_t>(w) * 997) % texts.size();
        got[w][i] = intern_with_overlay(t, texts[i]);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        for (int i = 0; i < 50; ++i) {
          EXPECT_EQ(intern(t, texts[i]), early[i]);
          EXPECT_EQ(resolve(t, early[i].exact), texts[i]);
        }
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (std::size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  for (int w = 1; w < kWriters; ++w) EXPECT_EQ(got[w], got[0]);
  std::set<StringId> ids;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const InternedText id = got[0][i];
    EXPECT_EQ(id.exact >> 26, 7u);
    EXPECT_EQ(resolve(t, id.exact), texts[i]);
    ids.insert(id.exact);
    ids.insert(id.folded);
  }
  // Every text plus the folded form of each capitalised one, and the 64 empty entries.
  EXPECT_EQ(stats(t).entries, 64u + ids.size());
  EXPECT_GT(ids.size(), texts.size() + 1000);
}

}  // namespace
}  // namespace qelvok::string_table
