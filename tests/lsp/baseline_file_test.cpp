// The baseline file: target resolution and the loader's table of cases.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lsp/baseline/baseline_file.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace baseline = qelvok::lsp::baseline_runtime;
namespace fs = std::filesystem;

// Checks how the baseline file of diagnostic hashes is located and read. Each test has its own
// directory as workspace root, and `load` writes a text to base.txt there and runs the loader on
// it. The loader answers with one of several outcomes (loaded, missing, not configured or an
// error), so a test first picks the alternative and then looks inside. Target resolution gives
// either a path or a text saying what is wrong, and the loader carries that text into its error.
class BaselineFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qelvok-baseline-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The directory must exist before it can be resolved; expected paths in the tests are built
    // from this resolved root.
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  // Overwrites base.txt each time, so no case in a table sees the text of the one before.
  lsp::BaselineLoadOutcome load(const std::string& text) {
    write("base.txt", text);
    return baseline::load_baseline(root_, "base.txt");
  }
  fs::path root_;
};

const std::string kA = "0123456789abcdef";
const std::string kB = "fedcba9876543210";

TEST_F(BaselineFile, LoaderTable) {
  // Lines are counted from 1, which leaves 0 free to mean that the text loads.
  const struct {
    std::string text;
    std::size_t keys;         // when it loads
    std::uint64_t malformed;  // line, 0 when it loads
  } cases[] = {
      {"", 0, 0},
      {"# comment only\n\n   \n", 0, 0},
      {kA + "\n" + "0123456789ABCDEF\n", 1, 0},  // upper and lower case are one key
      {" \t" + kA + "\t \n" + kB, 2, 0},         // blanks around, no final line feed
      {kA + "\r\n" + kB + "\r\n", 2, 0},         // carriage-return line endings
      {kA + " # accepted\n", 0, 1},              // a key followed by a comment
      {"# fine\n" + kA.substr(1) + "\n", 0, 2},  // 15 digits
      {kA + "0\n", 0, 1},                        // 17 digits
      {"0x23456789abcdef\n", 0, 1},
      {"01234567 9abcdef\n", 0, 1},
      {"\xEF\xBB\xBF" + kA + "\n", 0, 1},  // a byte-order mark is not skipped
  };
  for (const auto& c : cases) {
    const auto outcome = load(c.text);
    if (c.malformed == 0) {
      const auto* loaded = std::get_if<lsp::DiagnosticsBaseline>(&outcome);
      ASSERT_NE(loaded, nullptr) << c.text;
      // Counts distinct keys, not lines: the same hash in upper and lower case gives 1.
      EXPECT_EQ(loaded->keys.size(), c.keys) << c.text;
      EXPECT_EQ(loaded->path, root_ / "base.txt");
    } else {
      const auto* error = std::get_if<lsp::BaselineError>(&outcome);
      ASSERT_NE(error, nullptr) << c.text;
      EXPECT_EQ(lsp::display_text(*error), "Malformed diagnostics baseline " + (root_ / "base.txt").string() +
                                               " at line " + std::to_string(c.malformed) +
                                               ": expected a 16-digit hexadecimal hash or comment");
    }
  }
}

TEST_F(BaselineFile, SizeCapIsExact) {
  const std::uint64_t cap = baseline::kMaxBaselineBytes;
  // The text ends in an open comment, so the padding that follows is valid whatever its length and
  // the size alone decides.
  std::string text = kA + "\n#";
  text.resize(cap, 'x');
  EXPECT_TRUE(std::holds_alternative<lsp::DiagnosticsBaseline>(load(text)));
  // One byte over the cap turns the same text from loaded into an error.
  text.push_back('x');
  const auto outcome = load(text);
  ASSERT_TRUE(std::holds_alternative<lsp::BaselineError>(outcome));
  EXPECT_EQ(lsp::display_text(std::get<lsp::BaselineError>(outcome)),
            "Diagnostics baseline " + (root_ / "base.txt").string() + " exceeds the 16 MiB limit");
}

TEST_F(BaselineFile, NotUtf8MissingAndNotConfigured) {
  auto outcome = load(kA + "\n\xFF\n");
  ASSERT_TRUE(std::holds_alternative<lsp::BaselineError>(outcome));
  EXPECT_EQ(std::get<lsp::BaselineError>(outcome).kind, lsp::BaselineError::Kind::Unreadable);
  EXPECT_TRUE(lsp::display_text(std::get<lsp::BaselineError>(outcome))
                  .starts_with("Could not read diagnostics baseline " + (root_ / "base.txt").string() +
                               ": baseline is not UTF-8: "));
  // Neither the file nor its folder exists, and that is an outcome of its own, not an error.
  outcome = baseline::load_baseline(root_, "sub/none.txt");
  ASSERT_TRUE(std::holds_alternative<lsp::BaselineMissing>(outcome));
  EXPECT_EQ(std::get<lsp::BaselineMissing>(outcome).path, root_ / "sub/none.txt");
  EXPECT_TRUE(std::holds_alternative<lsp::BaselineNotConfigured>(baseline::load_baseline(root_, "")));
}

TEST_F(BaselineFile, TargetResolution) {
  // Drive letters and backslashes are refused here too, although a POSIX file name may contain
  // them.
  for (const char* bad : {"../b.txt", "a/../b.txt", "/abs.txt", "C:/x.txt", "a\\..\\b.txt", "\\\\server\\x"}) {
    const auto resolved = baseline::resolve_baseline_target(root_, bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(resolved)) << bad;
    EXPECT_TRUE(std::get<std::string>(resolved).ends_with(" must be a non-empty workspace-relative path without '..'"));
  }
  // The refused target is quoted in the message, with its own quotation mark escaped.
  EXPECT_EQ(std::get<std::string>(baseline::resolve_baseline_target(root_, "../b\"x.txt")),
            "\"../b\\\"x.txt\" must be a non-empty workspace-relative path without '..'");
  // A leading "./" is dropped, and the target need not exist to be resolved.
  EXPECT_EQ(std::get<fs::path>(baseline::resolve_baseline_target(root_, "./sub/base.txt")), root_ / "sub/base.txt");

  write("real.txt", kA);
  // The link points to a valid baseline inside the root and is still refused, so being a link is
  // reason enough.
  fs::create_symlink(root_ / "real.txt", root_ / "link.txt");
  EXPECT_EQ(std::get<std::string>(baseline::resolve_baseline_target(root_, "link.txt")),
            (root_ / "link.txt").string() + " (is a symbolic link)");
  const auto outcome = baseline::load_baseline(root_, "link.txt");
  ASSERT_TRUE(std::holds_alternative<lsp::BaselineError>(outcome));
  EXPECT_EQ(lsp::display_text(std::get<lsp::BaselineError>(outcome)),
            "Invalid diagnostics baseline target: " + (root_ / "link.txt").string() + " (is a symbolic link)");
  // A find result of 0 means that the message starts with this text; the fault lies with the root,
  // not the target.
  EXPECT_EQ(std::get<std::string>(baseline::resolve_baseline_target(root_ / "nowhere", "a.txt")).find("workspace root "),
            0u);
}

}  // namespace
