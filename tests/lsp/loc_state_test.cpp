// The workspace localisation state: discovery, loading, the bundles of the parent mods and the
// base game with their caches, the rebuild and the key corpus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_manager/text_file.hpp"
#include "localization/index.hpp"
#include "lsp/loc_state/loc_bundles.hpp"
#include "lsp/loc_state/loc_corpus.hpp"
#include "lsp/loc_state/loc_discovery.hpp"
#include "lsp/loc_state/loc_loading.hpp"
#include "lsp/loc_state/loc_rebuild.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/core/state.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp::scan::loc {
namespace {

namespace fs = std::filesystem;
using localization::Language;

// Checks the localisation path from packed key corpus to finished rebuild. The corpus tests need
// no disk and compare the packed keys with a plain sort of the same set. The disk tests get a
// fresh folder and server state from the fixture, write small files, and hand lists of them with a
// language filter to the loader or the rebuild, then read back the merged tables and the cached
// bundles. Rebuilds within one test share the caches held in that state, so their order matters:
// later steps count on what earlier ones left there. The constant is the UTF-8 byte order mark
// that write_loc puts before the header.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------------------------
// Key corpus

localization::KeySet keys_of(std::initializer_list<std::string_view> texts) {
  localization::KeySet keys;
  for (auto text : texts) keys.insert(localization::SharedKey(text));
  return keys;
}

// The offsets hold one more entry than there are keys, the last being the end of the bytes, so an
// empty corpus still has the single offset 0 and no masks.
TEST(LocKeyCorpus, EmptySetHasOneOffset) {
  const auto corpus = build_loc_key_corpus(localization::KeySet{});
  EXPECT_TRUE(corpus->bytes.empty());
  EXPECT_EQ(corpus->offsets, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(corpus->masks.empty());
}

// The order is by raw byte, not by letter: 'A' (0x41) comes before 'a' (0x61), and "a_key" before
// "ab" because '_' is 0x5F and 'b' is 0x62. Only the masks fold case, which is why entries 0 and
// 2, "A_KEY" and "a_key", stay separate keys but share a mask.
TEST(LocKeyCorpus, KeysAreSortedByBytesWithCaseFoldedMasks) {
  const auto corpus = build_loc_key_corpus(keys_of({"b", "a_key", "A_KEY", "ab", "a"}));
  ASSERT_EQ(corpus->size(), 5u);
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < corpus->size(); ++i) keys.push_back(corpus->key(i));
  EXPECT_EQ(keys, (std::vector<std::string_view>{"A_KEY", "a", "a_key", "ab", "b"}));
  EXPECT_EQ(corpus->offsets.back(), corpus->bytes.size());
  EXPECT_EQ(corpus->masks[0], corpus->masks[2]);
  EXPECT_EQ(corpus->masks[0], key_mask("a_key"));
}

TEST(LocKeyCorpus, ByteOrderAcrossLongSharedPrefixes) {
  // The sort reads keys eight bytes at a time: prefixes ending on and around those steps, zero
  // bytes against a key's end, and bytes above 0x7F must all come out in plain byte order.
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes; a plain literal would end at the first one. "event_12" is
  // exactly eight bytes, so padded with zeros it reads the same as "event_12\0" and only the
  // length can tell them apart. The two keys ending in \x80 and \xFF fail if bytes are compared as
  // signed.
  const std::vector<std::string_view> texts = {
      "event_12345678", "event_1234567", "event_123456789", "event_12345678_desc", "event_12345678\0"sv,
      "event_12\0"sv, "event_12", "event_12\0\0x"sv, "EVENT_12345678", "event_123456780123456_a",
      "event_123456780123456_b", "event_123456780123456", "event_123456780123456\xFF",
      "event_12345678012345\x80", "\xC3\xA9t\xC3\xA9", "", "z", "\0"sv,
  };
  localization::KeySet keys;
  for (const auto text : texts) keys.insert(localization::SharedKey(text));
  const auto corpus = build_loc_key_corpus(keys);
  std::vector<std::string_view> expected(keys.begin(), keys.end());
  // string_view compares char data as unsigned bytes and puts a shorter key before a longer one
  // that it begins, so this plain sort is the reference order. The views point into the key set,
  // which has to outlive them.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string_view> got;
  for (std::size_t i = 0; i < corpus->size(); ++i) got.push_back(corpus->key(i));
  EXPECT_EQ(got, expected);
}

TEST(LocKeyCorpus, LargeSetsSortInBucketsAsPlainByteOrder) {
  // Enough keys for the bucketed, parallel sort: long shared prefixes, zero and high bytes, keys
  // on both sides of sixteen bytes, and runs that only differ deep inside.
  std::uint64_t state = 12345;
  // A linear congruential generator with a fixed seed, so every run builds the same keys. The
  // shift by 33 keeps the high bits: the low bits of such a generator repeat quickly, and the
  // lowest would simply alternate, which would spoil the choice by next() % 2.
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  };
  // The explicit length of 5 is needed because of the zero byte in the middle; without it the
  // string would end after "ab_" and neither the zero byte nor 0xFF would ever be drawn.
  const std::string alphabet("ab_\0\xFF", 5);
  localization::KeySet keys;
  // Counts distinct keys rather than rounds, since short draws repeat: a length of 0 can only give
  // the empty key or the bare prefix. With the 13-byte prefix and up to 39 more bytes, keys run
  // from 0 to 52 bytes.
  while (keys.size() < 70000) {
    std::string text = next() % 2 == 0 ? "event_prefix_" : "";
    const std::size_t length = next() % 40;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
    keys.insert(localization::SharedKey(text));
  }
  const auto corpus = build_loc_key_corpus(keys);
  std::vector<std::string_view> expected(keys.begin(), keys.end());
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(corpus->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // An assertion rather than an expectation, so that one misplaced key stops the test at its
    // index instead of printing a failure for tens of thousands of keys after it.
    ASSERT_EQ(corpus->key(i), expected[i]) << "key " << i;
    ASSERT_EQ(corpus->masks[i], key_mask(expected[i])) << "key " << i;
  }
  EXPECT_EQ(corpus->offsets.back(), corpus->bytes.size());
}

TEST(LocKeyCorpus, ACorpusOverABaseCorpusEqualsTheCorpusOfAllKeys) {
  // Compares the raw arrays and not just the keys, so a corpus built over a base must have the
  // very layout of one built from scratch, masks included.
  const auto same = [](const LocKeyCorpus& a, const LocKeyCorpus& b) {
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.masks, b.masks);
  };
  // The last key is 33 bytes long, and one of the added keys is the same text with "_too" after
  // it, so merging has to order two keys that agree well past the first sixteen bytes.
  const auto base_keys = keys_of({"b_key", "d_key", "f", "f_key_long_enough_to_pass_sixteen"});
  const auto base = build_loc_key_corpus(base_keys);
  // Keys before, between, equal-prefixed and after the base's, and the empty key.
  const auto all = keys_of({"b_key", "d_key", "f", "f_key_long_enough_to_pass_sixteen", "a", "c", "c2", "f_",
                            "f_key_long_enough_to_pass_sixteen_too", "zz", "", "B_KEY"});
  same(*build_loc_key_corpus_over(base, base_keys, all), *build_loc_key_corpus(all));
  // Nothing new: the base corpus itself.
  EXPECT_EQ(build_loc_key_corpus_over(base, base_keys, base_keys), base);
  // A base key missing: built afresh.
  const auto missing = keys_of({"b_key", "f", "f_key_long_enough_to_pass_sixteen", "e"});
  // The missing set drops "d_key" but adds "e", so it has four keys just as the base has.
  // Comparing the counts alone would not notice that a base key is gone.
  same(*build_loc_key_corpus_over(base, base_keys, missing), *build_loc_key_corpus(missing));
}

// The expected bits are the lower-cased byte modulo 64: 'a' is 97 and gives bit 33, 'z' is 122 and
// gives 58, '_' is 95 and gives 31, '0' is 48 and stays 48. "Zz" therefore sets one bit only.
TEST(LocKeyCorpus, MaskBits) {
  const auto bit = [](unsigned n) { return std::uint64_t{1} << n; };
  EXPECT_EQ(key_mask(""), 0u);
  EXPECT_EQ(key_mask("abc"), bit(33) | bit(34) | bit(35));
  EXPECT_EQ(key_mask("ABC"), key_mask("abc"));
  EXPECT_EQ(key_mask("Zz"), bit(58));
  EXPECT_EQ(key_mask("_0"), bit(31) | bit(48));
  // A key with bytes outside ASCII gets every bit set, so a check that asks whether certain bits
  // are present can never rule it out. The corpus must store the same full mask as key_mask
  // returns.
  EXPECT_EQ(key_mask("caf\xC3\xA9"), ~std::uint64_t{0});
  const auto corpus = build_loc_key_corpus(keys_of({"caf\xC3\xA9"}));
  EXPECT_EQ(corpus->masks[0], ~std::uint64_t{0});
}

// ---------------------------------------------------------------------------------------------
// Files on disk

class LocStateTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and the first remove_all clears what a
  // crashed run with the same id may have left. canonical needs an existing path, so it comes
  // after create_directories; it resolves a symlinked temporary directory, so that paths in
  // results and error messages can be compared with those built from base_. The lock is held to
  // the end of the function while the workspace folder is set.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("qelvok-loc-state-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "mod");
    base_ = fs::canonical(base_);
    root_ = base_ / "mod";
    state_ = ServerState::create();
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.workspace_folders = {root_};
  }
  // The "locked" folder of the unreadable directory test has no permissions left, so it gets them
  // back before remove_all has to list it. For tests that never made it, the error code overload
  // swallows the failure.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(base_ / "mod" / "localisation" / "locked", fs::perms::owner_all, ec);
    fs::remove_all(base_, ec);
  }

  // Creates missing parent folders and replaces an existing file. The stream is a temporary
  // destroyed at the end of its statement, so the text is flushed and closed before the path is
  // returned and the tests can read it at once.
  fs::path write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The body starts on the second line of the file, after the mark and the header. Tests that want
  // a file without a header call write directly.
  fs::path write_loc(const fs::path& dir, const std::string& name, std::string_view body,
                     std::string_view header = "l_english:") {
    return write(dir / name, std::string(kBom) + std::string(header) + "\n" + std::string(body));
  }
  // Sets both roots on every call: leaving out the parents clears those set earlier, and
  // std::nullopt removes the base game.
  void set_roots(std::optional<fs::path> base_game, std::vector<fs::path> parents = {}) {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.base_game_dir = std::move(base_game);
    state_->settings.roots.parent_mods = std::move(parents);
  }
  // Puts the same filter in both the resolved languages and the setting, so the two cannot
  // disagree; std::nullopt means no filter. The server is passed as a raw pointer, which stays
  // valid because the fixture owns the state. Excluded paths stay at their default unless a test
  // fills them in.
  LocRebuildInputs inputs(DiscoveredLoc discovered, localization::LanguageFilter filter = std::nullopt) {
    LocRebuildInputs in;
    in.server = state_.get();
    in.discovered = std::move(discovered);
    in.languages.language_filter = filter;
    in.languages_setting = filter;
    in.budget = kLocScanBudget;
    return in;
  }
  // Hands out a shared pointer copied under the cache's lock, or null when the slot is empty.
  // Tests tell a cache hit from a rebuild by comparing these pointers; holding the old one keeps
  // its address from being reused, so a different pointer does mean a different bundle.
  std::shared_ptr<const LocBundle> base_bundle() {
    std::lock_guard lock(state_->workspace_loc->base_game_loc_cache_mutex);
    auto& cache = state_->workspace_loc->base_game_loc_cache;
    return cache ? cache->bundle : nullptr;
  }
  std::shared_ptr<const LocBundle> parent_bundle() {
    std::lock_guard lock(state_->workspace_loc->parent_mod_loc_cache_mutex);
    auto& cache = state_->workspace_loc->parent_mod_loc_cache;
    return cache ? cache->bundle : nullptr;
  }

  fs::path base_;
  fs::path root_;
  std::shared_ptr<ServerState> state_;
};

// Makes the paths relative with forward slashes and sorts them, so the comparisons do not depend
// on the order in which directories are walked.
std::vector<std::string> names_of(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Discovery

TEST_F(LocStateTest, DiscoveryFindsOnlyFilesBelowALocalisationFolder) {
  // A workspace without any localisation folder is a success with an empty list, unlike a root
  // that does not exist, which is an error.
  auto empty = discover_loc_files(root_, {}, {}, false, kLocScanBudget);
  ASSERT_TRUE(empty) << empty.error().fmt();
  EXPECT_TRUE(empty.value().empty());

  // Six files, of which two survive the first walk. The ones in the root and under "common" are in
  // no localisation folder, notes.txt has the wrong extension, and skip_me matches the user's
  // pattern. "Localization" with a capital and a z, "localisation_synced" and the extension "CSV"
  // are all accepted.
  write(root_ / "top_l_english.yml", "l_english:\n");
  write(root_ / "common" / "x_l_english.yml", "l_english:\n");
  write(root_ / "localisation_synced" / "x_l_english.yml", "l_english:\n");
  write(root_ / "Localization" / "deep" / "y.CSV", "");
  write(root_ / "localisation" / "notes.txt", "");
  write(root_ / "localisation" / "skip_me_l_english.yml", "l_english:\n");
  auto found = discover_loc_files(root_, {"skip_me*"}, {}, false, kLocScanBudget);
  ASSERT_TRUE(found) << found.error().fmt();
  EXPECT_EQ(names_of(found.value(), root_),
            (std::vector<std::string>{"Localization/deep/y.CSV", "localisation_synced/x_l_english.yml"}));

  // The user's patterns have no effect on a walk with the default lists only.
  auto defaults = discover_loc_files(root_, {"skip_me*"}, {}, true, kLocScanBudget);
  ASSERT_TRUE(defaults);
  // The same two files as before plus skip_me_l_english.yml, which the pattern no longer hides.
  EXPECT_EQ(defaults.value().size(), 3u);
}

TEST_F(LocStateTest, DiscoveryFailsWholeWithoutAPartialList) {
  const auto missing = discover_loc_files(base_ / "nowhere", {}, {}, false, kLocScanBudget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fmt(), "directory does not exist: " + (base_ / "nowhere").string());

  for (int i = 0; i < 3; ++i) write(root_ / "localisation" / ("f" + std::to_string(i) + "_l_english.yml"), "");
  // The first number is the file count: two files fit and the third exhausts it. The result is an
  // error and not the two files found so far, so a caller cannot mistake a cut-off list for the
  // whole workspace.
  const auto over = discover_loc_files(root_, {}, {}, false, file_manager::ScanBudget{2, 0, 0});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, file_manager::FileScanError::Kind::FileBudgetExhausted);
  EXPECT_TRUE(over.error().fmt().starts_with("file-count budget exhausted at " + root_.string())) << over.error().fmt();

}

TEST_F(LocStateTest, DiscoveryFailsAtAnUnreadableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path locked = root_ / "localisation" / "locked";
  fs::create_directories(locked);
  // The folder can still be seen from its parent but not listed, so the walk fails on entering it.
  // The check below stops at the colon because the rest of the message comes from the system.
  fs::permissions(locked, fs::perms::none);
  const auto unreadable = discover_loc_files(root_, {}, {}, false, kLocScanBudget);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().fmt().starts_with("IO error: localisation discovery failed at " + locked.string() +
                                                   ": "))
      << unreadable.error().fmt();
}

// With no parent mods set, only the workspace's file is found. The parent then offers two files,
// and its own_l_english.yml drops out because the workspace has a file at the same relative path;
// the inherited one has no counterpart and stays.
TEST_F(LocStateTest, WorkspaceDiscoveryAddsTheParentModsFilesTheWorkspaceLeavesVisible) {
  write_loc(root_ / "localisation", "own_l_english.yml", "");
  DiscoveredLoc alone = discover_workspace_loc(*state_, root_, kLocScanBudget).value();
  EXPECT_EQ(alone.workspace_files.size(), 1u);
  EXPECT_TRUE(alone.parent_mod_files.empty());
  EXPECT_TRUE(alone.parent_mod_roots.empty());

  const fs::path parent = base_ / "parent";
  write_loc(parent / "localisation", "own_l_english.yml", "");
  write_loc(parent / "localisation", "inherited_l_english.yml", "");
  set_roots(std::nullopt, {parent});
  DiscoveredLoc with_parent = discover_workspace_loc(*state_, root_, kLocScanBudget).value();
  EXPECT_EQ(with_parent.parent_mod_roots, (std::vector<fs::path>{parent}));
  EXPECT_EQ(names_of(with_parent.parent_mod_files, parent),
            (std::vector<std::string>{"localisation/inherited_l_english.yml"}));
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(LocStateTest, LoadingSkipsUnwantedLanguagesByTheirHeader) {
  // Four files against an English filter: a French header, a CSV file with no language header, a
  // .yml with neither mark nor header, and a plain English one. Only the first can be ruled out by
  // its header, so the other three must go on to be parsed.
  const fs::path dir = root_ / "localisation";
  const auto french = write_loc(dir, "foo_l_french.yml", " key:0 \"x\"\n", "l_french:");
  const auto csv = write(dir / "foo.csv", "key;french text;\n");
  const auto headless = write(dir / "bar_l_english.yml", " key:0 \"x\"\n");
  const auto english = write_loc(dir, "baz_l_english.yml", " key:0 \"x\"\n");
  const localization::LanguageFilter filter = std::vector<Language>{Language::English};

  std::atomic<std::uint64_t> used{0};
  const auto skipped = load_workspace_loc_file(french, kLocScanBudget, used, filter);
  EXPECT_TRUE(skipped.records.empty());
  EXPECT_FALSE(skipped.ignores);
  EXPECT_EQ(used.load(), fs::file_size(french));  // read and charged before the probe

  const auto loaded = load_workspace_loc(std::vector<fs::path>{french, csv, headless, english}, kLocScanBudget, filter);
  std::vector<std::string> paths;
  for (const auto& file : loaded.files) paths.push_back(file.path);
  // At least one, because a CSV file may add more than one entry to the loaded files, whereas a
  // .yml of one language adds exactly one.
  EXPECT_TRUE(std::count(paths.begin(), paths.end(), csv.string()) >= 1);
  EXPECT_TRUE(std::count(paths.begin(), paths.end(), english.string()) == 1);
  EXPECT_FALSE(std::count(paths.begin(), paths.end(), french.string()));
  EXPECT_FALSE(loaded.inline_ignores.contains(french.string()));
  EXPECT_TRUE(loaded.inline_ignores.contains(headless.string()));  // parsed (or failed) after reading
  // The CSV, headless and English files. An entry here means the file got past the language check,
  // so the French one has none, whatever became of the others when parsed.
  EXPECT_EQ(loaded.inline_ignores.size(), 3u);

  // Without a filter every readable file is parsed.
  EXPECT_TRUE(load_workspace_loc(std::vector<fs::path>{french}, kLocScanBudget, std::nullopt).files.size() == 1);
}

TEST_F(LocStateTest, LoadingRecordsIgnoresWithTheTextHash) {
  const fs::path dir = root_ / "localisation";
  const std::string plain_text = std::string(kBom) + "l_english:\n key:0 \"x\"\n";
  const auto plain = write(dir / "a_l_english.yml", plain_text);
  const auto ignored = write_loc(dir, "b_l_english.yml", " # qelvok-ignore QZ268\n key:0 x\"\n");
  const auto broken = write(dir / "c_l_english.yml", "no header here\n");
  const auto loaded = load_workspace_loc(std::vector<fs::path>{plain, ignored, broken}, kLocScanBudget, std::nullopt);

  const auto& first = loaded.inline_ignores.at(plain.string());
  // A file without ignore comments still gets an entry with an empty list, and so does one that
  // has no header; the hash ties the entry to the exact text it was read from.
  EXPECT_TRUE(first.ignores.empty());
  EXPECT_EQ(first.text_hash, support::fnv1a64(plain_text.substr(0)));  // the decoded text keeps its mark
  EXPECT_FALSE(loaded.inline_ignores.at(ignored.string()).ignores.empty());
  EXPECT_TRUE(loaded.inline_ignores.contains(broken.string()));
}

TEST_F(LocStateTest, LoadingKeepsToTheByteBudgetAndTheReadCap) {
  const fs::path dir = root_ / "localisation";
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(write_loc(dir, "f" + std::to_string(i) + "_l_english.yml", std::string(90, '#') + "\n"));
  }
  const std::uint64_t size = fs::file_size(files[0]);
  // Each file is 105 bytes: 3 for the mark, 11 for the header line and 91 for the body. The budget
  // is 315 + 52 = 367, so three files fit and a fourth would need 420. The zeros for file count
  // and per-file cap set no limit here.
  const auto loaded = load_workspace_loc(files, file_manager::ScanBudget{0, size * 3 + size / 2, 0}, std::nullopt);
  EXPECT_EQ(loaded.files.size(), 3u);

  // A file over the per-file cap is skipped without being charged.
  std::atomic<std::uint64_t> used{0};
  // This file is 515 bytes, well within the 10000-byte budget but over the cap of 200, so only the
  // cap can refuse it. The counter staying at 0 shows the difference from a file skipped for its
  // language, which is charged.
  const auto big = write_loc(dir, "big_l_english.yml", std::string(500, '#') + "\n");
  EXPECT_TRUE(load_workspace_loc_file(big, file_manager::ScanBudget{0, 10000, 200}, used, std::nullopt).records.empty());
  EXPECT_EQ(used.load(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Bundles and the rebuild

TEST_F(LocStateTest, RebuildMergesTheBaseGameAndKeepsItsBundleForTheSession) {
  const fs::path game = base_ / "game";
  write_loc(game / "localisation" / "english", "base_l_english.yml", " shared_key:0 \"base\"\n base_only:0 \"b\"\n");
  write_loc(game / "localisation" / "french", "base_l_french.yml", " fr_only:0 \"f\"\n", "l_french:");
  const auto own = write_loc(root_ / "localisation", "own_l_english.yml",
                             " shared_key:0 \"mine\"\n uses:0 \"$base_only$ $fr_only$ $nowhere$\"\n");
  const auto clean = write_loc(root_ / "localisation", "clean_l_english.yml", " fine:0 \"ok\"\n");
  set_roots(game);

  // The lists are workspace files, parent mod files and parent mod roots. The base game is not
  // among them: the rebuild finds it through the roots in the settings.
  DiscoveredLoc discovered{{own, clean}, {}, {}};
  auto first = rebuild_workspace_loc(inputs(discovered));
  ASSERT_TRUE(first) << first.error().fmt();
  // This and the references below point into the first result, which must stay alive because the
  // staged rebuild is compared with them later.
  const auto& index = first.value().index;
  for (auto key : {"shared_key", "base_only", "fr_only", "uses"}) EXPECT_TRUE(index.has_key(key)) << key;
  // Only the unknown reference is reported; the clean file gets an empty list.
  const auto& by_path = first.value().diagnostics_by_path;
  ASSERT_EQ(by_path.size(), 2u);
  EXPECT_EQ(by_path[0].first, own.string());
  ASSERT_EQ(by_path[0].second.size(), 1u);
  EXPECT_EQ(by_path[0].second[0].message.find("nowhere") != std::string::npos, true) << by_path[0].second[0].message;
  EXPECT_EQ(by_path[1].first, clean.string());
  EXPECT_TRUE(by_path[1].second.empty());
  // The workspace's text and location of a key come before the base game's.
  const auto& texts = first.value().texts.by_key.find(std::string_view("shared_key"))->second;
  // Both definitions are kept side by side rather than one replacing the other, so the order of
  // the list is what gives the workspace precedence.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts.front().text, "mine");
  EXPECT_EQ(texts.back().text, "base");
  const auto& locations = first.value().locations;
  const auto& places = locations.by_key.find(std::string_view("shared_key"))->second;
  ASSERT_EQ(places.size(), 2u);
  // A location stores a slot number, not a path; the path and the base game mark are looked up in
  // the slot table.
  EXPECT_FALSE(locations.slots[places.front().slot].base_game);
  EXPECT_TRUE(locations.slots[places.back().slot].base_game);
  EXPECT_TRUE(std::string(locations.slots[places.back().slot].path.view()).ends_with("base_l_english.yml"));

  // Going on from a first stage run beforehand, as a scan does, gives the same result.
  const auto in = inputs(discovered);
  // The first stage has to come from the same inputs that are passed beside it, since the second
  // stage goes on with those files under those settings.
  auto staged = rebuild_workspace_loc(in, load_loc_files(in));
  ASSERT_TRUE(staged) << staged.error().fmt();
  EXPECT_TRUE(staged.value().index.all_keys == index.all_keys);
  EXPECT_TRUE(staged.value().diagnostics_by_path == by_path);
  const auto& staged_texts = staged.value().texts.by_key.find(std::string_view("shared_key"))->second;
  ASSERT_EQ(staged_texts.size(), 2u);
  EXPECT_EQ(staged_texts.front().text, "mine");
  EXPECT_EQ(staged_texts.back().text, "base");

  // Edits inside the base game change nothing while the inputs of the hit rule are unchanged.
  const auto bundle = base_bundle();
  ASSERT_TRUE(bundle);
  write_loc(game / "localisation" / "english", "more_l_english.yml", " later:0 \"x\"\n");
  auto second = rebuild_workspace_loc(inputs(discovered));
  ASSERT_TRUE(second);
  EXPECT_EQ(base_bundle(), bundle);
  // The new file is on disk but the bundle is the cached one, so its key stays unknown until
  // something in the hit rule changes.
  EXPECT_FALSE(second.value().index.has_key("later"));

  // A new language filter rebuilds it.
  auto third = rebuild_workspace_loc(inputs(discovered, std::vector<Language>{Language::English}));
  ASSERT_TRUE(third);
  // The new bundle is read from disk again, so it picks up "later" and, under the English filter,
  // loses the French key.
  EXPECT_NE(base_bundle(), bundle);
  EXPECT_TRUE(third.value().index.has_key("later"));
  EXPECT_FALSE(third.value().index.has_key("fr_only"));

  // French files only under an English filter: no bundle, the slot cleared.
  fs::remove_all(game / "localisation" / "english");
  // German is added only to change the filter: with English alone the cached bundle would be used
  // again and the deleted folder would go unnoticed.
  auto fourth = rebuild_workspace_loc(inputs(discovered, std::vector<Language>{Language::English, Language::German}));
  ASSERT_TRUE(fourth);
  EXPECT_FALSE(base_bundle());
  EXPECT_FALSE(fourth.value().index.has_key("base_only"));
}

TEST_F(LocStateTest, AMissingBaseGameDirectoryFailsTheRebuildAndKeepsTheCaches) {
  const fs::path game = base_ / "game";
  const fs::path parent = base_ / "parent";
  write_loc(game / "localisation", "base_l_english.yml", " base_key:0 \"b\"\n");
  const auto parent_file = write_loc(parent / "localisation", "p_l_english.yml", " parent_key:0 \"p\"\n");
  set_roots(game, {parent});
  // No workspace files at all, so the keys can only come from the two bundles. The first rebuild
  // fills both caches, and the rest of the test follows what happens to them.
  const DiscoveredLoc discovered{{}, {parent_file}, {parent}};
  ASSERT_TRUE(rebuild_workspace_loc(inputs(discovered)));
  const auto base = base_bundle();
  const auto parent_cached = parent_bundle();
  ASSERT_TRUE(base && parent_cached);

  // The base game vanishes: with unchanged inputs the cached bundle stands and nothing under the
  // directory is looked at.
  fs::remove_all(game);
  ASSERT_TRUE(rebuild_workspace_loc(inputs(discovered)));
  EXPECT_EQ(base_bundle(), base);

  // The parent file changes and the languages too: the base game is looked for again and the
  // rebuild fails before anything is kept.
  fs::last_write_time(parent_file, fs::last_write_time(parent_file) + std::chrono::seconds(10));
  auto failed = rebuild_workspace_loc(inputs(discovered, std::vector<Language>{Language::English}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().fmt(), "directory does not exist: " + game.string());
  EXPECT_EQ(base_bundle(), base);
  // The parent file did change, yet its old bundle stands: a failed rebuild must not leave one
  // cache new and the other old.
  EXPECT_EQ(parent_bundle(), parent_cached);

  // Without the base game the touched parent file rebuilds the parent bundle; an untouched one
  // hits the cache; no parent files clear the slot.
  set_roots(std::nullopt, {parent});
  ASSERT_TRUE(rebuild_workspace_loc(inputs(discovered)));
  EXPECT_FALSE(base_bundle());
  const auto rebuilt = parent_bundle();
  // The filter is back to what it was when the parent bundle was cached, so the changed file time
  // alone causes this miss.
  EXPECT_NE(rebuilt, parent_cached);
  ASSERT_TRUE(rebuild_workspace_loc(inputs(discovered)));
  EXPECT_EQ(parent_bundle(), rebuilt);
  // The settings still name the parent mod here; it is the empty list of discovered parent files
  // that clears the slot.
  auto without = rebuild_workspace_loc(inputs(DiscoveredLoc{}));
  ASSERT_TRUE(without);
  EXPECT_FALSE(parent_bundle());
  EXPECT_FALSE(without.value().index.has_key("parent_key"));
}

TEST_F(LocStateTest, ReplacePathsHideOnlyTheDirectChildrenOfTheirDirectory) {
  const fs::path game = base_ / "game";
  write_loc(game / "localisation" / "english", "hidden_l_english.yml", " hidden_key:0 \"h\"\n");
  write_loc(game / "localisation" / "english" / "sub", "kept_l_english.yml", " kept_key:0 \"k\"\n");
  // The descriptor is read from the workspace folder in the settings, so it takes effect even
  // though no workspace file was discovered. It hides hidden_l_english.yml, directly in "english",
  // but not the file one level deeper in "sub".
  write(root_ / "descriptor.mod", "name=\"mod\"\nreplace_path=\"localisation/english\"\n");
  set_roots(game);
  auto build = rebuild_workspace_loc(inputs(DiscoveredLoc{}));
  ASSERT_TRUE(build) << build.error().fmt();
  EXPECT_FALSE(build.value().index.has_key("hidden_key"));
  EXPECT_TRUE(build.value().index.has_key("kept_key"));
}

TEST_F(LocStateTest, ServerOwnedPathsAreNeitherLoadedNorPublished) {
  const auto owned = write_loc(root_ / "localisation", "owned_l_english.yml", " k:0 unquoted\n");
  const auto plain = write_loc(root_ / "localisation", "plain_l_english.yml", " p:0 \"p\"\n");
  auto in = inputs(DiscoveredLoc{{owned, plain}, {}, {}});
  in.excluded_paths = {owned};
  auto build = rebuild_workspace_loc(in);
  ASSERT_TRUE(build);
  // The excluded file has no entry at all, which differs from the empty list a clean file gets:
  // the rebuild says nothing about a path it was told to leave alone.
  ASSERT_EQ(build.value().diagnostics_by_path.size(), 1u);
  EXPECT_EQ(build.value().diagnostics_by_path[0].first, plain.string());
  EXPECT_FALSE(build.value().index.has_key("k"));
}

// The lists are filed by language name: "brazilian" maps to BrazPor. A name that matches no
// language drops its keys entirely, so "qa_key" is not even in the set of all keys, though no
// filter is set.
TEST(LocRebuild, BaseGameKeyListsJoinUnderTheirLanguage) {
  localization::LocalisationIndex index;
  add_base_game_key_lists(index, {{"brazilian", {"pt_key"}}, {"klingon", {"qa_key"}}, {"english", {"en_key"}}},
                          std::nullopt);
  EXPECT_TRUE(index.has_key("pt_key"));
  EXPECT_TRUE(index.has_key("en_key"));
  EXPECT_FALSE(index.has_key("qa_key"));
  ASSERT_TRUE(index.keys_by_language.contains(Language::BrazPor));
  EXPECT_TRUE(index.keys_by_language.at(Language::BrazPor).contains(std::string_view("pt_key")));
}

}  // namespace
}  // namespace qelvok::lsp::scan::loc
