/*
 * Checks which files the language server may read or edit, using a real folder tree with links and
 * a FIFO. Requests arrive as URIs or paths, are resolved against a list of root folders, and give
 * either a path or a refusal whose reason is matched in the captured debug log. Further tests read
 * the authorised files under a size cap and a shared memory budget. The log is drained between
 * checks, so that an event is matched against the call that caused it.
 */
#include "lsp/access/access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lsp/access/paths.hpp"
#include "profiling/profiling.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace access = qelvok::lsp::access;
namespace rt = qelvok::rt;
using access::BudgetedRead;
using access::CappedRead;
using access::EditTargetRefusal;

// Debug events of the access checks, captured in a temporary file.
class AccessLogCapture {
 public:
  // Logging that is already installed is removed first so that this filter and file take effect.
  // The object owns the temporary file.
  AccessLogCapture() : file_(std::tmpfile()) {
    qelvok::profiling::detail::uninstall_logging_for_tests();
    qelvok::profiling::init_logging_from("qelvok_lsp::access=debug", std::nullopt, file_);
  }
  ~AccessLogCapture() {
    // Logging must be uninstalled before the file is closed, or a late event would be written to a
    // closed stream.
    qelvok::profiling::detail::uninstall_logging_for_tests();
    std::fclose(file_);
  }
  // Everything written since the last call.
  std::string take() {
    // Read through the descriptor at explicit offsets: the stream's position, where a server
    // thread may be writing, never moves.
    std::fflush(file_);
    std::string out;
    char buf[4096];
    // The next unread byte is at offset_ plus what this call has gathered so far. The loop ends
    // when pread returns 0 at the end of the file, or a negative value on error.
    for (ssize_t n; (n = ::pread(::fileno(file_), buf, sizeof buf, static_cast<off_t>(offset_ + out.size()))) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    offset_ += static_cast<long>(out.size());
    return out;
  }

 private:
  std::FILE* file_;
  // Bytes already returned by take(), so that the next call begins with later events.
  long offset_ = 0;
};

// Builds a fresh tree for each test. Only "mod" is a root: "mod2" shares its leading characters
// but is a different folder, and "outside" holds the target of a link that leaves the root.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The base is made canonical because authorised paths come back resolved. If the temporary
    // folder were itself reached through a link, the expected paths would not match.
    base_ = fs::canonical(fs::temp_directory_path()) / ("qelvok-access-" + std::to_string(rd()));
    fs::create_directories(base_ / "mod" / "common");
    fs::create_directories(base_ / "mod2");
    fs::create_directories(base_ / "outside");
    write(base_ / "mod" / "common" / "a.txt", "a = yes\n");
    write(base_ / "mod2" / "x.txt", "x");
    write(base_ / "outside" / "secret.txt", "secret");
    fs::create_symlink(base_ / "mod" / "common" / "a.txt", base_ / "mod" / "link_in.txt");
    fs::create_symlink(base_ / "outside" / "secret.txt", base_ / "mod" / "link_out.txt");
    ASSERT_EQ(::mkfifo((base_ / "mod" / "fifo").c_str(), 0600), 0);
    roots_ = {base_ / "mod"};
    (void)log_.take();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(base_, ec);
  }
  static void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string uri(const fs::path& p) const { return qelvok::lsp::paths::path_to_uri_string(p); }
  // An absolute path under the root folder, whether or not the file exists.
  fs::path mod(std::string_view rel) const { return base_ / "mod" / rel; }

  AccessLogCapture log_;
  fs::path base_;
  access::RootList roots_;
};

TEST_F(AccessTest, AuthorizeReadRefusesWithTheirTexts) {
  struct Case {
    std::string uri;
    bool allowed;
    const char* event;  // the refusal's event text, if any
  };
  // Both links are refused, but for different reasons. The target of link_out.txt lies outside the
  // root and that is what gets reported, while link_in.txt stays inside and is refused for being a
  // link.
  const Case cases[] = {
      {uri(mod("common/a.txt")), true, nullptr},
      {uri(mod("common/new.txt")), true, nullptr},  // may be created later
      {uri(mod("link_in.txt")), false, "access: symlink"},
      {uri(mod("link_out.txt")), false, "access: outside every authorized root"},
      {uri(mod("common")), false, "access: not a regular file"},
      {uri(mod("fifo")), false, "access: not a regular file"},
      {uri(base_ / "mod2" / "x.txt"), false, "access: outside every authorized root"},
      {"untitled:Untitled-1", false, "access: not a usable file URI"},
      {"https://example.com/a.txt", false, "access: not a usable file URI"},
      {uri(mod("missing/dir/a.txt")), false, nullptr},  // the parent does not exist: no event
  };
  for (const auto& c : cases) {
    auto got = access::authorize_read(c.uri, roots_);
    EXPECT_EQ(got.has_value(), c.allowed) << c.uri;
    // Taking the log in each round limits the search to this case's events, so a case without an
    // event text can require that nothing was logged.
    const std::string events = log_.take();
    if (c.event != nullptr) {
      EXPECT_NE(events.find(c.event), std::string::npos) << c.uri << "\n" << events;
    } else {
      EXPECT_EQ(events.find("access:"), std::string::npos) << c.uri << "\n" << events;
    }
  }
  EXPECT_EQ(access::authorize_read(uri(mod("common/new.txt")), roots_), mod("common/new.txt"));
  // A new file is authorised but reads as unreadable.
  EXPECT_EQ(access::read_capped(mod("common/new.txt")).kind, CappedRead::Kind::Unreadable);
}

TEST_F(AccessTest, SharedAuthorizerResolvesFoldersLikeWholePaths) {
  // Folder links: one to a folder under the root, one out of it.
  fs::create_directory_symlink(base_ / "mod" / "common", base_ / "mod" / "inner");
  fs::create_directory_symlink(base_ / "outside", base_ / "mod" / "escape");
  struct Case {
    std::string uri;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {uri(mod("common/a.txt")), mod("common/a.txt")},
      {uri(mod("inner/a.txt")), mod("common/a.txt")},
      {uri(mod("inner/new.txt")), mod("common/new.txt")},
      {uri(mod("common")) + "/../common/./a.txt", mod("common/a.txt")},
      {uri(mod("escape/secret.txt")), std::nullopt},
      {uri(mod("escape/new.txt")), std::nullopt},
      {uri(mod("link_in.txt")), std::nullopt},
      {uri(mod("link_out.txt")), std::nullopt},
      {uri(mod("inner")), std::nullopt},
      {uri(mod("common/a.txt")) + "/", std::nullopt},
      {uri(base_ / "mod2" / "x.txt"), std::nullopt},
      {uri(mod("missing/dir/a.txt")), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(access::authorize_read(c.uri, roots_), c.expected) << c.uri;
  // One authoriser shared by several threads, each folder asked for many times.
  access::ReadAuthorizer shared(roots_);
  // The threads only count mismatches and the test thread checks the total after joining them.
  // Four threads with 25 rounds over 12 cases make 1200 calls on the same object, which must agree
  // with the single calls above.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 25; ++round) {
        for (const auto& c : cases) {
          if (shared.authorize(c.uri) != c.expected) ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(AccessTest, RootsCoverWholeComponentsOnly) {
  EXPECT_TRUE(access::lies_under("/w/mod/x.txt", "/w/mod"));
  // A root covers itself, and a trailing slash on the root makes no difference.
  EXPECT_TRUE(access::lies_under("/w/mod", "/w/mod/"));
  // A plain string prefix test would accept this path, because "/w/mod2" begins with "/w/mod". The
  // comparison has to stop at a component boundary.
  EXPECT_FALSE(access::lies_under("/w/mod2/x.txt", "/w/mod"));
  EXPECT_FALSE(access::lies_under("/w", "/w/mod"));
  EXPECT_FALSE(access::authorize_read(uri(base_ / "mod2" / "x.txt"), {base_ / "mod"}).has_value());
  EXPECT_TRUE(access::authorize_read(uri(base_ / "mod2" / "x.txt"), {base_ / "mod", base_ / "mod2"}));
}

TEST_F(AccessTest, ReadCappedChecksTheOpenedFile) {
  auto a = access::read_capped(mod("common/a.txt"));
  EXPECT_EQ(a.kind, CappedRead::Kind::Text);
  EXPECT_EQ(a.text, "a = yes\n");
  // Never follows a link, never blocks on a FIFO, never reads a directory.
  EXPECT_EQ(access::read_capped(mod("link_in.txt")).kind, CappedRead::Kind::Unreadable);
  EXPECT_EQ(access::read_capped(mod("fifo")).kind, CappedRead::Kind::Unreadable);
  EXPECT_EQ(access::read_capped(mod("common")).kind, CappedRead::Kind::Unreadable);
  EXPECT_EQ(access::read_capped(mod("nope.txt")).kind, CappedRead::Kind::Unreadable);
  write(mod("cp.txt"), "caf\xE9 \x80");
  // The bytes are not valid UTF-8 and are read as Windows-1252, where E9 is é and 80 is the euro
  // sign. They come back as two and three bytes of UTF-8.
  EXPECT_EQ(access::read_capped(mod("cp.txt")).text, "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(AccessTest, ReadCapIs64MiBExactly) {
  const fs::path exact = mod("exact.txt");
  const fs::path over = mod("over.txt");
  for (auto [p, size] : {std::pair{exact, access::kReadCap}, std::pair{over, access::kReadCap + 1}}) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file with ftruncate sets its size without writing 64 MiB of data. The added
    // bytes read as zeros, and the file at the cap must still count as text.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse
    ::close(fd);
  }
  auto read = access::read_capped(exact);
  EXPECT_EQ(read.kind, CappedRead::Kind::Text);
  EXPECT_EQ(read.text.size(), access::kReadCap);
  (void)log_.take();
  EXPECT_EQ(access::read_capped(over).kind, CappedRead::Kind::OverCap);
  const std::string events = log_.take();
  EXPECT_NE(events.find("access: file over the read cap"), std::string::npos) << events;
  // The event names the cap, 64 * 1024 * 1024 = 67108864, and not the file's size, which is one
  // byte more.
  EXPECT_NE(events.find("67108864"), std::string::npos) << events;
}

TEST_F(AccessTest, EditChecks) {
  // Gives the refusal, or nothing when the edit was authorised, so that a wrongly accepted target
  // shows up as a failed comparison.
  auto refusal = [&](const access::EditAuthorization& a) -> std::optional<EditTargetRefusal> {
    if (const auto* r = std::get_if<EditTargetRefusal>(&a)) return *r;
    return std::nullopt;
  };
  EXPECT_EQ(refusal(access::authorize_edit_uri("untitled:x", roots_)), EditTargetRefusal::NotLocalFile);
  // take() also empties the log here, so each of the following checks can only match an event
  // written after the previous one.
  EXPECT_NE(log_.take().find("access: not a usable file URI for an edit"), std::string::npos);
  EXPECT_EQ(refusal(access::authorize_edit_path(mod("link_in.txt"), roots_)), EditTargetRefusal::SymbolicLink);
  EXPECT_NE(log_.take().find("access: edit target is a symlink"), std::string::npos);
  EXPECT_EQ(refusal(access::authorize_edit_path(mod("common"), roots_)), EditTargetRefusal::NotRegularFile);
  EXPECT_NE(log_.take().find("access: edit target is not a regular file"), std::string::npos);
  EXPECT_EQ(refusal(access::authorize_edit_path(base_ / "mod2" / "x.txt", roots_)),
            EditTargetRefusal::OutsideWorkspace);
  EXPECT_NE(log_.take().find("access: edit target outside every workspace root"), std::string::npos);
  // The folder "new" does not exist, so the ".." after it cannot be resolved on disk. The path is
  // refused as unresolvable and not as outside the workspace.
  EXPECT_EQ(refusal(access::authorize_edit_path(mod("common/../../outside/new/../x.txt"), roots_)),
            EditTargetRefusal::Unresolvable);
  EXPECT_NE(log_.take().find("access: edit target is not a plain path"), std::string::npos);

  // A new file a/b/c.txt where only a exists: a's canonical form followed by b/c.txt.
  auto ok = access::authorize_edit_uri(uri(mod("common/b/c.txt")), roots_);
  ASSERT_TRUE(std::holds_alternative<fs::path>(ok));
  EXPECT_EQ(std::get<fs::path>(ok), mod("common/b/c.txt"));
  ok = access::authorize_edit_path(mod("common/a.txt"), roots_);
  ASSERT_TRUE(std::holds_alternative<fs::path>(ok));

  EXPECT_EQ(access::refusal_text(EditTargetRefusal::NotLocalFile), "is not a file on disk");
  EXPECT_EQ(access::refusal_text(EditTargetRefusal::SymbolicLink), "is a symbolic link");
  EXPECT_EQ(access::refusal_text(EditTargetRefusal::NotRegularFile), "is not a regular file");
  EXPECT_EQ(access::refusal_text(EditTargetRefusal::OutsideWorkspace), "is outside the workspace");
  EXPECT_EQ(access::refusal_text(EditTargetRefusal::Unresolvable), "cannot be resolved on disk");

  // No part of x/y exists, so the missing names are appended unchanged to the existing folder. A
  // ".." within the missing part gives no path.
  EXPECT_EQ(access::resolve_missing_tail(mod("x/y/z.txt")), mod("x/y/z.txt"));
  EXPECT_EQ(access::resolve_missing_tail(mod("x/../z.txt")), std::nullopt);
}

TEST_F(AccessTest, DocumentInWorkspaceFollowsLinks) {
  EXPECT_TRUE(access::document_in_workspace(uri(mod("common/a.txt")), roots_));
  // Unlike authorize_read, this check accepts a link whose target is inside the workspace. What
  // counts is where the document really lies.
  EXPECT_TRUE(access::document_in_workspace(uri(mod("link_in.txt")), roots_));
  EXPECT_TRUE(access::document_in_workspace(uri(mod("common/new.txt")), roots_));
  EXPECT_FALSE(access::document_in_workspace(uri(mod("link_out.txt")), roots_));
  EXPECT_NE(log_.take().find("access: document outside every workspace root"), std::string::npos);
  EXPECT_FALSE(access::document_in_workspace(uri(mod("common")), roots_));
  EXPECT_NE(log_.take().find("access: document is not a regular file"), std::string::npos);
  EXPECT_FALSE(access::document_in_workspace("untitled:x", roots_));
}

TEST_F(AccessTest, RelativeReferences) {
  fs::create_directories(base_ / "game" / "gfx");
  write(base_ / "game" / "gfx" / "a.dds", "dds");
  fs::create_directories(mod("gfx"));
  fs::create_symlink(base_ / "outside" / "secret.txt", mod("gfx/b.dds"));
  // The two lists run in parallel: the directory at an index is searched, and a match must lie
  // under the root at the same index.
  const std::vector<fs::path> dirs = {mod(""), base_ / "game"};
  const std::vector<std::optional<fs::path>> roots = {mod(""), base_ / "game"};
  // The first directory has a gfx folder but no a.dds, so the search moves on to the second.
  EXPECT_EQ(access::resolve_relative_reference(dirs, roots, "gfx/a.dds"), base_ / "game" / "gfx/a.dds");
  // The reference is appended as written, so the "./" is still present in the result.
  EXPECT_EQ(access::resolve_relative_reference(dirs, roots, "./gfx/a.dds"), base_ / "game" / "./gfx/a.dds");
  // The name exists in the first directory, but as a link to a file outside it, and the game
  // folder has no such file.
  EXPECT_EQ(access::resolve_relative_reference(dirs, roots, "gfx/b.dds"), std::nullopt);
  EXPECT_NE(log_.take().find("access: reference outside its search root"), std::string::npos);
  // These are refused by their form, before a search: a ".." component is not accepted anywhere,
  // nor is an absolute path.
  for (const char* bad : {"../outside/secret.txt", "/etc/passwd", "gfx/../../x"}) {
    EXPECT_EQ(access::resolve_relative_reference(dirs, roots, bad), std::nullopt) << bad;
    EXPECT_NE(log_.take().find("access: not a plain relative reference"), std::string::npos) << bad;
  }
  // A directory without a canonical root is skipped.
  EXPECT_EQ(access::resolve_relative_reference(dirs, {std::nullopt, std::nullopt}, "gfx/a.dds"),
            std::nullopt);

  rt::Runtime runtime;
  auto results = runtime.block_on(access::resolve_reference_blocking(
      {mod(""), base_ / "game", base_ / "missing"}, {"gfx/a.dds", "../x", "nope.dds"}));
  // One result comes back per reference, in the order asked. The search directory that does not
  // exist does not spoil the others.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], base_ / "game" / "gfx/a.dds");
  EXPECT_EQ(results[1], std::nullopt);
  EXPECT_EQ(results[2], std::nullopt);

  // The coroutine reaches its captures through this temporary closure, which lives until the end
  // of the full expression. block_on finishes the task within that expression; storing the task
  // and running it in a later statement would leave the captures dangling.
  auto text = runtime.block_on([&]() -> rt::Task<std::optional<std::string>> {
    auto handle = qelvok::lsp::server::spawn_authorized_read(
        uri(mod("common/a.txt")), std::make_shared<const access::RootList>(roots_));
    auto joined = co_await handle.join();
    co_return joined.ok() ? joined.value() : std::nullopt;
  }());
  EXPECT_EQ(text, "a = yes\n");
}

TEST_F(AccessTest, BudgetedReads) {
  write(mod("k.txt"), std::string(1000, 'k'));
  // A finished 1000-byte read keeps 1001 bytes charged, and a read needs 4004 while it runs. With
  // a capacity of 5005 the first read needs 4004, the second 1001 + 4004 = 5005, which just fits,
  // and the third 2002 + 4004 = 6006, which does not.
  access::TextReadBudget budget(4 * 1001 + 1001);
  auto r = access::read_budgeted(uri(mod("k.txt")), roots_, access::kReadCap, budget);
  EXPECT_EQ(r.kind, BudgetedRead::Kind::Text);
  EXPECT_EQ(r.text.size(), 1000u);
  EXPECT_EQ(budget.usage().retained, 1001u);
  // The charge for the running read must be gone once the call returns, leaving only the retained
  // part.
  EXPECT_EQ(budget.usage().in_flight, 0u);
  // 1001 + 4004 still fits once more; then the file alone can never fit.
  EXPECT_EQ(access::read_budgeted(uri(mod("k.txt")), roots_, access::kReadCap, budget).kind,
            BudgetedRead::Kind::Text);
  EXPECT_EQ(access::read_budgeted(uri(mod("k.txt")), roots_, access::kReadCap, budget).kind,
            BudgetedRead::Kind::BudgetExceeded);
  // Size limit (a size equal to max_bytes passes), refusals.
  access::TextReadBudget big(1 << 20);
  EXPECT_EQ(access::read_budgeted(uri(mod("k.txt")), roots_, 1000, big).kind, BudgetedRead::Kind::Text);
  // A file over the caller's size limit is Refused and not BudgetExceeded, although this budget
  // has plenty of room.
  EXPECT_EQ(access::read_budgeted(uri(mod("k.txt")), roots_, 999, big).kind, BudgetedRead::Kind::Refused);
  EXPECT_EQ(access::read_budgeted(uri(mod("link_in.txt")), roots_, 1000, big).kind, BudgetedRead::Kind::Refused);
  EXPECT_EQ(access::read_budgeted(uri(mod("fifo")), roots_, 1000, big).kind, BudgetedRead::Kind::Refused);
  EXPECT_EQ(access::read_budgeted(uri(mod("nope.txt")), roots_, 1000, big).kind, BudgetedRead::Kind::Refused);
  // Direct charges.
  access::TextReadBudget small(100);
  EXPECT_TRUE(access::charge_read_budget(small, 60));
  // 60 + 41 = 101 is one over the capacity. The refused charge must leave nothing behind, or the
  // following 40 would not fit and the total would not be exactly 100.
  EXPECT_FALSE(access::charge_read_budget(small, 41));
  EXPECT_TRUE(access::charge_read_budget(small, 40));
  EXPECT_EQ(small.usage().retained, 100u);
}

TEST_F(AccessTest, SharedBudgetIsNeverExceededUnderEightThreadsAndMakesProgress) {
  constexpr int kThreads = 8;
  constexpr int kReadsPerThread = 25;
  constexpr std::uint64_t kSize = 1000;
  for (int i = 0; i < kThreads; ++i) write(mod("f" + std::to_string(i) + ".txt"), std::string(kSize, 'x'));
  // At most three reads fit in flight at once; eventually retained texts crowd every read out.
  const std::uint64_t capacity = 3 * 5 * (kSize + 1) + 7 * (kSize + 1);
  // The capacity is 22 * 1001 = 22022 bytes, while keeping all 200 reads would take 200200. At
  // most 22 texts can be retained, so the budget is certain to run out during the test.
  access::TextReadBudget budget(capacity);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread monitor([&] {
    while (!done.load()) {
      // Both numbers come from a single usage() call. Two separate calls could catch a charge as
      // it moves from in flight to retained and count it twice or not at all.
      const auto u = budget.usage();
      const std::uint64_t total = u.retained + u.in_flight;
      std::uint64_t seen = peak.load();
      // Raises the peak to the new total if it is higher. A failed exchange reloads the current
      // peak into seen, so the loop ends once the stored value is at least as large.
      while (total > seen && !peak.compare_exchange_weak(seen, total)) {
      }
      std::this_thread::yield();
    }
  });
  std::atomic<int> texts{0};
  std::atomic<int> exceeded{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the workers are
    // starting. The rest is shared by reference and outlives them, since they are joined below.
    workers.emplace_back([&, t] {
      const std::string u = uri(mod("f" + std::to_string(t) + ".txt"));
      for (int i = 0; i < kReadsPerThread; ++i) {
        auto r = access::read_budgeted(u, roots_, access::kReadCap, budget);
        if (r.kind == BudgetedRead::Kind::Text) ++texts;
        if (r.kind == BudgetedRead::Kind::BudgetExceeded) ++exceeded;
      }
    });
  }
  for (auto& w : workers) w.join();  // progress: every reader finishes
  // The flag is set only after the workers have finished, so the monitor samples throughout their
  // run. Joining it next makes the peak final before it is checked.
  done = true;
  monitor.join();
  EXPECT_LE(peak.load(), capacity);
  // The files exist and are within the size cap, so Text and BudgetExceeded are the only outcomes
  // expected; a refusal would make the sum fall short.
  EXPECT_EQ(texts + exceeded, kThreads * kReadsPerThread);
  EXPECT_GE(texts.load(), 1);
  EXPECT_EQ(budget.usage().in_flight, 0u);
  // Each text returned keeps 1001 bytes charged and refused reads keep none, so the total can be
  // worked out from the count.
  EXPECT_EQ(budget.usage().retained, static_cast<std::uint64_t>(texts.load()) * (kSize + 1));
  EXPECT_GT(budget.usage().retained + 5 * (kSize + 1), capacity);  // read until nothing fits
}

}  // namespace
