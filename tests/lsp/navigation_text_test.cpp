// The texts navigation reads: the budgeted sweep of find references and the disk phase of a text
// snapshot, with real mod-sized files (a 4 MB and a 30 MB script must be read whole).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lsp/core/state.hpp"
#include "lsp/navigation/line_blocks.hpp"
#include "lsp/navigation/sweep.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "support/hash.hpp"
#include "support/line_text.hpp"

namespace qelvok::lsp::navigation {
namespace nav_text_test {

namespace fs = std::filesystem;

class NavigationTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qelvok-nav-text-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
    roots_ = std::make_shared<const access::RootList>(access::RootList{root_});
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name, std::size_t size, char fill = 'a') {
    std::string text(size, fill);
    for (std::size_t i = 80; i < size; i += 81) text[i] = '\n';
    std::ofstream(root_ / name, std::ios::binary) << text;
    return "file://" + (root_ / name).string();
  }

  // One record per document: (URI, text length).
  static std::vector<std::pair<std::string, std::size_t>> lengths(std::string_view uri, std::string_view text) {
    return {{std::string(uri), text.size()}};
  }

  fs::path root_;
  access::SharedRoots roots_;
};

TEST_F(NavigationTextTest, SweepReadsEveryFileTheReadCapAdmits) {
  const auto four = file("four.txt", 4'000'000);
  const auto thirty = file("thirty.txt", 30'000'000);
  auto open_text = std::make_shared<const std::string>(std::string(4'000'000, 'o'));
  const std::vector<OpenEntry> open{{"file:///open.txt", open_text, 1, std::nullopt}};
  access::TextReadBudget budget(access::kNavigationReadBudget);
  auto worker = &NavigationTextTest::lengths;
  auto swept = sweep_documents(open, {four, thirty}, roots_, budget, worker);
  ASSERT_EQ(swept.index(), 0u);
  const auto& records = std::get<0>(swept);
  // Open entries first, then the disk files, each in its order.
  const std::vector<std::pair<std::string, std::size_t>> expected{
      {"file:///open.txt", 4'000'000}, {four, 4'000'000}, {thirty, 30'000'000}};
  EXPECT_EQ(records, expected);
  EXPECT_EQ(budget.usage().in_flight, 0u);
  EXPECT_EQ(budget.usage().retained, 0u);
}

TEST_F(NavigationTextTest, SweepFailuresEndTheWholeSweep) {
  const auto small = file("small.txt", 10);
  auto worker = &NavigationTextTest::lengths;
  const auto run = [&](std::vector<std::string> disk) {
    access::TextReadBudget budget(access::kNavigationReadBudget);
    return sweep_documents({}, disk, roots_, budget, worker);
  };
  const auto over_cap = file("huge.txt", access::kReadCap + 1);
  for (const auto& bad : {over_cap, std::string("file:///outside/x.txt"), "file://" + (root_ / "gone.txt").string()}) {
    const auto swept = run({small, bad});
    ASSERT_TRUE(std::holds_alternative<NavigationError>(swept)) << bad;
    EXPECT_EQ(std::get<NavigationError>(swept), read_failed_error()) << bad;
  }
  // A budget that cannot hold a document's charge ends the sweep with the budget error.
  access::TextReadBudget tiny(16);
  const auto swept = sweep_documents({}, {small}, roots_, tiny, worker);
  ASSERT_TRUE(std::holds_alternative<NavigationError>(swept));
  EXPECT_EQ(std::get<NavigationError>(swept), budget_exceeded_error());
  EXPECT_TRUE(std::get<0>(run({})).empty());
}

TEST_F(NavigationTextTest, ParallelSweepAnswersAsTheSequentialOne) {
  std::vector<std::string> disk;
  for (int i = 0; i < 40; ++i) disk.push_back(file("f" + std::to_string(i) + ".txt", 100 + static_cast<std::size_t>(i) * 997));
  auto open_text = std::make_shared<const std::string>("open");
  const std::vector<OpenEntry> open{{"file:///open.txt", open_text, 1, std::nullopt}};
  auto worker = &NavigationTextTest::lengths;
  access::TextReadBudget sequential_budget(access::kNavigationReadBudget);
  const auto sequential = sweep_documents(open, disk, roots_, sequential_budget, worker);
  // A budget that holds only a few of the files at once: the reads wait for room.
  access::TextReadBudget budget(access::read_reservation(120'000));
  const auto parallel = sweep_documents_in_parallel(open, disk, roots_, budget, worker);
  ASSERT_EQ(parallel.index(), 0u);
  EXPECT_EQ(std::get<0>(parallel), std::get<0>(sequential));
  EXPECT_EQ(budget.usage().in_flight, 0u);

  // The first failing document in order decides: a read failure before a worker that throws
  // gives the read error, the throw before a read failure is rethrown.
  const auto gone = "file://" + (root_ / "gone.txt").string();
  const auto bad = file("bad.txt", 10, 'x');
  const auto throwing = [&bad](std::string_view uri, std::string_view text) {
    if (uri == bad) throw std::runtime_error("worker failed");
    return lengths(uri, text);
  };
  std::vector<std::string> failing = disk;
  failing.insert(failing.begin() + 5, gone);
  failing.insert(failing.begin() + 30, bad);
  access::TextReadBudget first(access::kNavigationReadBudget);
  const auto read_error = sweep_documents_in_parallel({}, failing, roots_, first, throwing);
  ASSERT_TRUE(std::holds_alternative<NavigationError>(read_error));
  EXPECT_EQ(std::get<NavigationError>(read_error), read_failed_error());
  std::swap(failing[5], failing[30]);
  access::TextReadBudget second(access::kNavigationReadBudget);
  EXPECT_THROW(sweep_documents_in_parallel({}, failing, roots_, second, throwing), std::runtime_error);
  EXPECT_EQ(second.usage().in_flight, 0u);
}

TEST_F(NavigationTextTest, SnapshotDiskPhaseReadsLargeFilesAndStampsThem) {
  const auto four = file("four.txt", 4'000'000, 'b');
  const auto thirty = file("thirty.txt", 30'000'000, 'c');
  const auto missing = "file://" + (root_ / "missing.txt").string();
  access::TextReadBudget budget(access::kNavigationReadBudget);
  auto read = load_disk_texts_budgeted({four, missing, thirty}, roots_, budget);
  ASSERT_TRUE(read.index() == 0);
  const auto& entries = std::get<0>(read);
  ASSERT_EQ(entries.size(), 2u);  // the missing file is left out without an error
  EXPECT_EQ(entries[0].first, four);
  EXPECT_EQ(entries[1].first, thirty);
  EXPECT_EQ(entries[1].second.text->size(), 30'000'000u);
  EXPECT_FALSE(entries[1].second.version);
  EXPECT_EQ(entries[0].second.stamp, support::fnv1a64(*entries[0].second.text));
}

TEST_F(NavigationTextTest, WindowsTextIsStampedAfterDecoding) {
  std::ofstream(root_ / "w.txt", std::ios::binary) << "caf\xE9";
  const auto snapshot = load_disk_texts({"file://" + (root_ / "w.txt").string()}, roots_);
  ASSERT_EQ(snapshot.size(), 1u);
  const auto& entry = snapshot.begin()->second;
  EXPECT_EQ(*entry.text, "caf\xC3\xA9");
  EXPECT_EQ(entry.stamp, support::fnv1a64("caf\xC3\xA9"));
}

// The window of a file's line that a cursor reading reads reads that line as the whole file read
// and decoded does, and what a token reading looks at past the line's end (white space up to the
// next token, over line feeds), whatever the file's encoding, its byte-order mark, line endings or
// a multi-byte character across the reader's blocks.
TEST_F(NavigationTextTest, ALineWindowReadsTheLineAsTheWholeFileDoes) {
  const std::string block_edge = std::string(65535, 'a') + "\n\xC3\xA9 = @v\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"plain lines", "a = b\n\nc = { d }\n@v = 1\nlast = @v"},
      {"crlf and lone carriage returns", "a = b\r\nc\r = d\r\r\n\r\nlast\r"},
      {"a quoted word at a line's end", "k\"q\n\n \t\n = 1\nw\"x\n\n y\nz\"r\n !=\n"},
      {"UTF-8 with a mark", "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9 = @v\nb = \xE2\x82\xAC\n"},
      {"Windows-1252", "caf\xC3\xA9 = @v\n\xEF\xBB\xBFx = y\nd = caf\xE9\n"},
      {"Windows-1252 with a mark", "\xEF\xBB\xBF\xC3\xA9 = @v\nd = caf\xE9\n"},
      {"a character across blocks", std::string(65535, 'b') + "\xC3\xA9\n\xC3\xA9 = @v\n"},
      {"a character across blocks, an invalid byte later", block_edge + std::string(70000, 'c') + "\xE9\n"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const fs::path path = root_ / "lines.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto whole = access::read_capped(path);
    ASSERT_EQ(whole.kind, access::CappedRead::Kind::Text);
    const auto lines = static_cast<std::uint32_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    for (std::uint32_t line = 0; line <= lines + 1; ++line) {
      SCOPED_TRACE(line);
      const auto window = read_line_window(path, line, nullptr);
      ASSERT_TRUE(window);
      const std::string_view expected = support::paths::line_at(whole.text, line);
      EXPECT_EQ(support::paths::line_at(*window, 0), expected);
      EXPECT_LT(window->size(), expected.size() + 16);
      // Every character of a short line; of a long one its first and last few.
      const auto size = static_cast<std::uint32_t>(expected.size());
      std::vector<std::uint32_t> characters;
      for (std::uint32_t character = 0; character <= size + 2; ++character) {
        if (character < 24 || character + 24 > size) characters.push_back(character);
      }
      for (const char* encoding : {"utf-16", "utf-32"}) {
        for (const std::uint32_t character : characters) {
          EXPECT_EQ(support::paths::token_at_cursor(*window, 0, character, encoding),
                    support::paths::token_at_cursor(whole.text, line, character, encoding))
              << encoding << " " << character;
        }
      }
    }
  }
  // A file of many blocks is read from the block that holds the line, found in blocks the scan
  // filed, counted at the first read, or none: every line still reads as the whole file does, in
  // any order, and a rewrite of the same size (here no longer valid UTF-8) is read anew.
  const fs::path many = root_ / "many_blocks.txt";
  const auto write_lines = [&](char fill) {
    std::string bytes;
    for (int i = 0; i < 400; ++i) {
      bytes += std::string(900 + (i % 7) * 40, fill) + " = " + std::to_string(i);
      if (i % 50 == 0 || i == 399) bytes += fill == 'b' && i == 399 ? " \xE9\xE9" : " \xC3\xA9";
      bytes += i % 3 == 0 ? "\r\n" : "\n";
    }
    std::ofstream(many, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
  };
  for (const char* blocks : {"none", "counted", "filed by the scan"}) {
    SCOPED_TRACE(blocks);
    LineBlockIndex index;
    LineBlockIndex* used = std::string_view(blocks) == "none" ? nullptr : &index;
    for (const char fill : {'a', 'b'}) {
      const std::string bytes = write_lines(fill);
      ASSERT_GT(bytes.size(), kLineBlocksFrom * kLineBlock);
      if (std::string_view(blocks) == "filed by the scan") {
        index.index_scanned({many});
        const LineFile file(many);
        ASSERT_TRUE(file.metadata());
        const auto filed = index.find(*file.metadata());
        ASSERT_TRUE(filed);
        EXPECT_EQ(filed->valid_utf8, fill == 'a');
      }
      const auto whole = access::read_capped(many);
      ASSERT_EQ(whole.kind, access::CappedRead::Kind::Text);
      for (const std::uint32_t line : {399u, 0u, 250u, 1u, 100u, 398u, 400u, 401u, 73u}) {
        SCOPED_TRACE(line);
        const auto window = read_line_window(many, line, used);
        ASSERT_TRUE(window);
        EXPECT_EQ(support::paths::line_at(*window, 0), support::paths::line_at(whole.text, line));
      }
    }
  }
  // What a whole read refuses, the window refuses.
  LineBlockIndex index;
  EXPECT_FALSE(read_line_window(root_ / "missing.txt", 0, &index));
  EXPECT_FALSE(read_line_window(root_, 0, &index));
}

}  // namespace nav_text_test
}  // namespace qelvok::lsp::navigation

namespace qelvok::lsp::navigation {
namespace nav_text_test {

// Snapshots through a server state: open buffers shared with their version and text hash, the
// rest read from disk once, unreadable files left out.
class NavigationSnapshotTest : public NavigationTextTest {
 protected:
  void SetUp() override {
    NavigationTextTest::SetUp();
    state_ = ServerState::create();
    handle_ = std::make_shared<ServerHandle>(ServerHandle{jsonrpc::Client(nullptr), state_});
    state_->settings.roots.read_roots = roots_;
    open_uri_ = "file://" + (root_ / "open.txt").string();
    open_text_ = std::make_shared<const std::string>("open = yes\n");
    std::lock_guard lock(state_->document_store_mutex);
    EXPECT_FALSE(state_->document_store.insert_open_document(open_uri_, OpenDocument::opened(open_text_, 7), 42));
  }

  template <class T>
  T run(rt::Task<T> task) {
    rt::Runtime runtime;
    T out = runtime.block_on(std::move(task));
    runtime.shutdown();
    return out;
  }

  std::shared_ptr<ServerState> state_;
  std::shared_ptr<ServerHandle> handle_;
  std::string open_uri_;
  std::shared_ptr<const std::string> open_text_;
};

TEST_F(NavigationSnapshotTest, ReadTextSnapshots) {
  const auto disk = file("disk.txt", 100, 'd');
  const auto missing = "file://" + (root_ / "missing.txt").string();
  auto read = run(read_text_snapshots(*handle_, {open_uri_, disk, disk, missing, open_uri_}));
  ASSERT_EQ(read.index(), 0u);
  const auto& snapshot = std::get<0>(read);
  ASSERT_EQ(snapshot.size(), 2u);
  const auto& open = snapshot.at(open_uri_);
  EXPECT_EQ(open.version, 7);
  EXPECT_EQ(open.stamp, 42u);
  EXPECT_EQ(open.text.get(), open_text_.get());  // shared, not copied
  EXPECT_FALSE(snapshot.at(disk).version);
  EXPECT_TRUE(std::get<0>(run(read_text_snapshots(*handle_, {}))).empty());
}

TEST_F(NavigationSnapshotTest, OpenDocumentsAreChargedOnceAndTheRestListedOnceInOrder) {
  const std::string a = "file://" + (root_ / "a.txt").string();
  const std::string b = "file://" + (root_ / "b.txt").string();
  access::TextReadBudget budget(access::kNavigationReadBudget);
  auto split = snapshot_open_documents(*state_, {open_uri_, b, b, a, open_uri_, b, a, a}, budget);
  ASSERT_EQ(split.index(), 0u);
  const auto& [snapshot, disk] = std::get<0>(split);
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_TRUE(snapshot.contains(open_uri_));
  EXPECT_EQ(disk, (std::vector<std::string>{b, a}));
  EXPECT_EQ(budget.usage().retained, open_text_->size());
}

TEST_F(NavigationSnapshotTest, EditSnapshots) {
  const auto disk = file("disk.txt", 10, 'e');
  const auto outside = std::string("file:///outside/x.txt");
  const auto snapshot = run(collect_edit_snapshots(*handle_, {disk, open_uri_, disk, outside}));
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.at(open_uri_).version, 7);
  EXPECT_EQ(*snapshot.at(disk).text, std::string(10, 'e'));
  EXPECT_TRUE(run(collect_edit_snapshots(*handle_, {})).empty());
}

}  // namespace nav_text_test
}  // namespace qelvok::lsp::navigation
