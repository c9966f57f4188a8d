// The read step of a workspace scan and the fingerprint of its file list, on small files in a
// temporary directory.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <cstring>

#include "analysis/scan_files.hpp"
#include "cache/workspace.hpp"
#include "file_manager/fingerprint.hpp"
#include "pipeline_fixture.hpp"
#include "support/hash.hpp"
#include "../testsupport/log_capture.hpp"

namespace qelvok::analysis::scan {
namespace {

namespace fs = std::filesystem;

class ScanFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qelvok-scan-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "events");
    inputs_.strings = fx_.strings;
    inputs_.bytes_used = &used_;
    inputs_.open_documents = &open_;
    inputs_.progress = &progress_;
    inputs_.index_context.rules = fx_.rules;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ScanFileEntry entry(const std::string& relative, const std::string& text) const {
    const fs::path path = dir_ / relative;
    std::ofstream(path, std::ios::binary) << text;
    return ScanFileEntry{path, "file://" + path.string(), std::nullopt};
  }

  testing::PipelineFixture fx_;
  fs::path dir_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> progress_{0};
  support::TextSet open_;
  ReadPassInputs inputs_;
};

TEST(ScanBudget, ReservationsAgainstTheSharedBudget) {
  std::atomic<std::uint64_t> used{0};
  EXPECT_TRUE(reserve_bytes(used, 100, 60));
  EXPECT_TRUE(reserve_bytes(used, 100, 40));  // exactly the budget
  EXPECT_FALSE(reserve_bytes(used, 100, 1));
  EXPECT_EQ(used.load(), 100u);
  // A budget of 0 admits everything and leaves the counter alone.
  std::atomic<std::uint64_t> free{0};
  EXPECT_TRUE(reserve_bytes(free, 0, ~std::uint64_t{0}));
  EXPECT_EQ(free.load(), 0u);
  // The sum saturates instead of wrapping past a budget.
  std::atomic<std::uint64_t> nearly_full{~std::uint64_t{0} - 5};
  EXPECT_FALSE(reserve_bytes(nearly_full, ~std::uint64_t{0} - 1, 10));
}

TEST_F(ScanFiles, ParsesIndexesAndKeepsEntryOrder) {
  std::vector<ScanFileEntry> entries{entry("events/a.txt", "ev_a = { }\n# qelvok-ignore QZ100\n"),
                                     entry("events/missing.txt", ""), entry("events/b.txt", "ev_b = {\n")};
  fs::remove(entries[1].path);
  fs::create_directories(dir_ / "events/sub.txt");
  entries.push_back(ScanFileEntry{dir_ / "events/sub.txt", "file://x", std::nullopt});
  const std::vector<std::string> relatives{"events/a.txt", "events/missing.txt", "events/b.txt", "events/sub.txt"};
  auto records = read_scan_files(entries, relatives, inputs_);
  ASSERT_EQ(records.size(), 4u);
  ASSERT_TRUE(records[0]);
  EXPECT_FALSE(records[1]);  // unreadable
  ASSERT_TRUE(records[2]);
  EXPECT_FALSE(records[3]);  // not a regular file
  EXPECT_EQ(records[0]->text_hash, support::fnv1a64("ev_a = { }\n# qelvok-ignore QZ100\n"));
  EXPECT_FALSE(records[0]->not_indexed);
  ASSERT_TRUE(records[0]->file_info);
  EXPECT_FALSE(records[0]->file_info->types.instances.empty());
  EXPECT_TRUE(records[0]->tree->comments.empty());  // parsed without comments
  EXPECT_FALSE(records[2]->tree->errors.empty());   // parse errors stay in the tree
  EXPECT_EQ(progress_.load(), 4u);
  EXPECT_EQ(used_.load(), fs::file_size(entries[0].path) + fs::file_size(entries[2].path));
}

TEST_F(ScanFiles, InOrderReadHandsEveryEntryOverInOrderAndStopsWhenRefused) {
  // Enough entries that the pool's readers run ahead of the consumer.
  std::vector<ScanFileEntry> entries;
  std::vector<std::string> relatives;
  for (int i = 0; i < 300; ++i) {
    const std::string relative = "events/e" + std::to_string(i) + ".txt";
    entries.push_back(entry(relative, i % 7 == 3 ? "" : "ev_" + std::to_string(i) + " = { }\n"));
    if (i % 7 == 3) fs::remove(entries.back().path);  // unreadable: an empty slot
    relatives.push_back(relative);
  }
  const auto all = read_scan_files(entries, relatives, inputs_);
  std::vector<std::size_t> order;
  read_scan_files_in_order(entries, relatives, inputs_,
                           [&](std::size_t i, std::optional<WorkspaceFileRecord>& record) {
                             EXPECT_EQ(record.has_value(), all[i].has_value()) << i;
                             if (record) {
                               EXPECT_EQ(record->text_hash, all[i]->text_hash) << i;
                             }
                             order.push_back(i);
                             return true;
                           });
  ASSERT_EQ(order.size(), entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);

  // A refusal ends the hand-over; the call still returns after the readers.
  std::size_t handed = 0;
  read_scan_files_in_order(entries, relatives, inputs_, [&](std::size_t i, std::optional<WorkspaceFileRecord>&) {
    ++handed;
    return i < 9;
  });
  EXPECT_EQ(handed, 10u);
  // A throwing consumer's exception comes out once the readers are done.
  EXPECT_THROW(read_scan_files_in_order(entries, relatives, inputs_,
                                        [](std::size_t, std::optional<WorkspaceFileRecord>&) -> bool {
                                          throw std::runtime_error("consumer failed");
                                        }),
               std::runtime_error);
}

TEST_F(ScanFiles, OpenCancelledIgnoredAndRulelessFiles) {
  const auto a = entry("events/a.txt", "ev_a = { }\n");
  open_.insert(a.uri);
  EXPECT_FALSE(read_scan_file(a, "events/a.txt", inputs_));
  EXPECT_EQ(progress_.load(), 1u);  // an open document still counts
  open_.clear();

  inputs_.index_context.ignore_directories = {"events"};
  auto ignored = read_scan_file(a, "events/a.txt", inputs_);
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(ignored->not_indexed);
  EXPECT_FALSE(ignored->file_info);
  inputs_.index_context.ignore_directories.clear();
  inputs_.index_context.rules = nullptr;
  EXPECT_TRUE(read_scan_file(a, "events/a.txt", inputs_)->not_indexed);

  std::atomic<bool> cancel{true};
  inputs_.cancel = &cancel;
  progress_ = 0;
  EXPECT_FALSE(read_scan_file(a, "events/a.txt", inputs_));
  EXPECT_EQ(progress_.load(), 0u);  // nothing counts after cancellation
}

TEST_F(ScanFiles, BudgetSkipsTheFileThatDoesNotFit) {
  inputs_.byte_budget = 10;
  EXPECT_TRUE(read_scan_file(entry("events/a.txt", "a = 12345\n"), "events/a.txt", inputs_));  // 10 bytes
  EXPECT_FALSE(read_scan_file(entry("events/b.txt", "b"), "events/b.txt", inputs_));
  EXPECT_EQ(used_.load(), 10u);
}

TEST_F(ScanFiles, PathsThatAreNoReadableRegularFileAreSkippedForWhatTheyAre) {
  // A FIFO opens without waiting for a writer and a directory opens too: both are no regular
  // file. A socket cannot be opened and is told apart by name; a missing path is unreadable; a
  // file over the read cap is skipped before a byte of it is read.
  testsupport::LogCapture log("qelvok_lsp=warn");
  const fs::path fifo = dir_ / "events/fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path directory = dir_ / "events/folder.txt";
  fs::create_directories(directory);
  const fs::path socket_path = dir_ / "events/socket.txt";
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const fs::path huge = entry("events/huge.txt", "").path;
  fs::resize_file(huge, kReadCap + 1);  // sparse
  for (const fs::path& path : {fifo, directory, socket_path, dir_ / "events/gone.txt", huge}) {
    EXPECT_FALSE(read_scan_file(ScanFileEntry{path, "file://" + path.string(), std::nullopt}, "events/x.txt", inputs_))
        << path;
  }
  ::close(socket_fd);
  EXPECT_EQ(log.count({"scan: skipping non-regular file", "fifo.txt"}), 1u);
  EXPECT_EQ(log.count({"scan: skipping non-regular file", "folder.txt"}), 1u);
  EXPECT_EQ(log.count({"scan: skipping non-regular file", "socket.txt"}), 1u);
  EXPECT_EQ(log.count({"scan: skipping unreadable file", "gone.txt", "No such file or directory"}), 1u);
  EXPECT_EQ(log.count({"scan: skipping file, read cap exceeded", "huge.txt"}), 1u);
  EXPECT_EQ(used_.load(), 0u);
}

// UTF-16 text, little- or big-endian, is skipped as unreadable and says why; UTF-8 text that
// merely starts with the same two letters is read.
TEST_F(ScanFiles, Utf16TextIsSkippedAsUnreadable) {
  testsupport::LogCapture log("qelvok_lsp=warn");
  const std::string little("\xFF\xFE" "e\0v\0_\0u\0 \0=\0 \0{\0 \0}\0\n\0", 24);
  const std::string big("\xFE\xFF" "\0e\0v\0_\0u\0 \0=\0 \0{\0 \0}\0\n", 24);
  EXPECT_FALSE(read_scan_file(entry("events/little.txt", little), "events/little.txt", inputs_));
  EXPECT_FALSE(read_scan_file(entry("events/big.txt", big), "events/big.txt", inputs_));
  EXPECT_TRUE(read_scan_file(entry("events/latin.txt", "\xC3\xBF\xC3\xBE = { }\n"), "events/latin.txt", inputs_));
  for (const char* name : {"little.txt", "big.txt"}) {
    EXPECT_EQ(log.count({"scan: skipping unreadable file", name, "UTF-16 text is not read"}), 1u) << name;
  }
  EXPECT_EQ(log.count({"latin.txt"}), 0u);
}

TEST_F(ScanFiles, SecondReadComesFromTheParseCache) {
  const fs::path cache_root = dir_ / "cache";
  const auto signature = cache::workspace::settings_signature("custom", dir_);
  ASSERT_TRUE(std::holds_alternative<bool>(cache::workspace::open(cache_root, signature)));
  inputs_.cache = CacheFolder{cache_root, signature};
  const auto a = entry("events/a.txt", "ev_a = { }\nev_b = {\n");
  auto first = read_scan_file(a, "events/a.txt", inputs_);
  auto second = read_scan_file(a, "events/a.txt", inputs_);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->from_cache);
  EXPECT_TRUE(second->from_cache);
  EXPECT_EQ(first->text_hash, second->text_hash);
  EXPECT_EQ(first->tree->entries.size(), second->tree->entries.size());
  EXPECT_EQ(first->tree->errors.size(), second->tree->errors.size());
}

TEST_F(ScanFiles, BackgroundStoresAreWrittenByFinishAndDroppedOnCancel) {
  const fs::path cache_root = dir_ / "cache";
  const auto signature = cache::workspace::settings_signature("custom", dir_);
  ASSERT_TRUE(std::holds_alternative<bool>(cache::workspace::open(cache_root, signature)));
  inputs_.cache = CacheFolder{cache_root, signature};
  std::vector<ScanFileEntry> entries{entry("events/a.txt", "ev_a = { }\n"), entry("events/b.txt", "ev_b = {\n")};
  const std::vector<std::string> relatives{"events/a.txt", "events/b.txt"};
  std::atomic<bool> cancel{false};
  {
    CacheStores stores(*inputs_.cache, inputs_.strings, &cancel);
    inputs_.stores = &stores;
    auto first = read_scan_files(entries, relatives, inputs_);
    ASSERT_TRUE(first[0] && first[1]);
    EXPECT_FALSE(first[0]->from_cache || first[1]->from_cache);
    EXPECT_EQ(stores.handed(), 2u);
    stores.finish();
  }
  inputs_.stores = nullptr;
  auto second = read_scan_files(entries, relatives, inputs_);
  ASSERT_TRUE(second[0] && second[1]);
  EXPECT_TRUE(second[0]->from_cache && second[1]->from_cache);
  EXPECT_FALSE(second[1]->tree->errors.empty());  // the parse errors were stored too

  // Once the scan is cancelled, a store not yet started is never written; the destructor waits.
  const auto c = entry("events/c.txt", "ev_c = { }\n");
  cancel = true;
  {
    CacheStores stores(*inputs_.cache, inputs_.strings, &cancel);
    inputs_.stores = &stores;
    inputs_.cancel = nullptr;  // the read itself goes on
    EXPECT_FALSE(read_scan_file(c, "events/c.txt", inputs_)->from_cache);
  }
  inputs_.stores = nullptr;
  EXPECT_FALSE(read_scan_file(c, "events/c.txt", inputs_)->from_cache);
}

TEST_F(ScanFiles, FingerprintFollowsPathsAndTimesNotOrder) {
  const auto a = entry("events/a.txt", "a").path;
  const auto b = entry("events/b.txt", "b").path;
  const auto base = file_list_fingerprint({a, b});
  EXPECT_EQ(file_list_fingerprint({b, a}), base);
  EXPECT_NE(file_list_fingerprint({a}), base);
  EXPECT_NE(file_list_fingerprint({a, dir_ / "events/c.txt"}), base);  // unreadable: counted by path
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  EXPECT_NE(file_list_fingerprint({a, b}), base);
  // Before 1970 the time is left out: two such times hash alike.
  const auto at = [](int year) {
    return fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::sys_days{std::chrono::year{year} / 1 / 1}));
  };
  fs::last_write_time(a, at(1960));
  const auto old = file_list_fingerprint({a, b});
  fs::last_write_time(a, at(1965));
  EXPECT_EQ(file_list_fingerprint({a, b}), old);
}

// From 512 unread stamps on they are read on the pool: 600 files with distinct times give the
// value of the sequential read (100 stamps given, 500 read in order), and a changed time among
// the ones read on the pool changes it.
TEST_F(ScanFiles, FingerprintIsTheSameAboveTheParallelThreshold) {
  const auto at = [](int seconds) {
    return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'000'000'000 + seconds)));
  };
  std::vector<fs::path> many;
  for (int i = 0; i < 600; ++i) {
    many.push_back(entry("events/f" + std::to_string(i) + ".txt", "x").path);
    fs::last_write_time(many.back(), at(i));
  }
  const auto sequential = [&] {
    std::vector<file_manager::StampedPath> files;
    for (std::size_t i = 0; i < many.size(); ++i) {
      files.push_back({many[i].native(), i < 100 ? std::optional(file_manager::file_stamp(many[i])) : std::nullopt});
    }
    return file_manager::files_fingerprint(std::move(files));
  };
  const std::uint64_t pooled = file_list_fingerprint(many);
  EXPECT_EQ(pooled, sequential());
  std::vector<fs::path> reversed(many.rbegin(), many.rend());
  EXPECT_EQ(file_list_fingerprint(reversed), pooled);
  fs::last_write_time(many[550], at(-5));
  EXPECT_NE(file_list_fingerprint(many), pooled);
  EXPECT_EQ(file_list_fingerprint(many), sequential());
}

}  // namespace
}  // namespace qelvok::analysis::scan
