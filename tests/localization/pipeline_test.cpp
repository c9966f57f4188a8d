/*
 * Runs the file loading pipeline on real files in a temporary folder. Each test writes its inputs,
 * passes the paths with three numeric limits and a shared byte counter to load_loc_files, and
 * reads back one outcome per path in the same order. An outcome pairs a result, either files or a
 * LoadError, with optional parse details, and the tests check when those details are present.
 */
#include "localization/pipeline.hpp"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace {

using namespace qelvok::localization;
namespace fs = std::filesystem;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("qelvok_loc_pipeline_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a reader.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A YAML-like file of exactly `size` bytes.
  fs::path sized(const std::string& name, std::size_t size) {
    std::string text = "l_english:\n k:0 \"";
    // The opening text takes 17 bytes and the closing quote and newline 2, so size 60 gets 41
    // filler characters. A size below 19 would wrap the unsigned subtraction.
    text += std::string(size - text.size() - 2, 'x');
    text += "\"\n";
    return write(name, text);
  }

  fs::path dir_;
};

bool refused(const pipeline::LocLoadOutcome& outcome) {
  const auto* error = std::get_if<service::LoadError>(&outcome.result);
  return error != nullptr && error->second == "scan byte budget exceeded";
}

TEST_F(PipelineTest, ByteBudget) {
  const std::vector<fs::path> over = {sized("a_l_english.yml", 60), sized("b_l_english.yml", 50)};
  std::atomic<std::uint64_t> used{0};
  auto outcomes = pipeline::load_loc_files(over, {0, 100, 0}, used, std::nullopt);
  ASSERT_EQ(outcomes.size(), 2u);
  // Either file fits in 100 bytes alone, but 60 + 50 = 110 does not. Which one is refused is left
  // open, so the test counts refusals instead of naming an index.
  EXPECT_EQ(refused(outcomes[0]) + refused(outcomes[1]), 1);
  EXPECT_LE(used.load(), 100u);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.parsed.has_value(), !refused(outcome));

  // 60 + 40 reaches the budget exactly, which must still be accepted.
  const std::vector<fs::path> fits = {sized("c_l_english.yml", 60), sized("d_l_english.yml", 40)};
  std::atomic<std::uint64_t> fresh{0};
  outcomes = pipeline::load_loc_files(fits, {0, 100, 0}, fresh, std::nullopt);
  EXPECT_FALSE(refused(outcomes[0]));
  EXPECT_FALSE(refused(outcomes[1]));
  EXPECT_EQ(fresh.load(), 100u);
  EXPECT_EQ(outcomes[1].parsed->bytes, 40u);
  EXPECT_EQ(outcomes[1].parsed->path, fits[1].string());

  // A budget of 0 means no limit, so a counter already at 1000 refuses nothing.
  std::atomic<std::uint64_t> unlimited{1000};
  outcomes = pipeline::load_loc_files(over, {0, 0, 0}, unlimited, std::nullopt);
  EXPECT_FALSE(refused(outcomes[0]) || refused(outcomes[1]));
  // Adding 60 to this counter would wrap round to 49 and look affordable, so the charge must be
  // refused without relying on the wrapped sum.
  std::atomic<std::uint64_t> saturated{~std::uint64_t{0} - 10};
  EXPECT_FALSE(pipeline::charge_budget(saturated, 60, ~std::uint64_t{0} - 1));
}

TEST_F(PipelineTest, OutcomesInOrderWithFilterErrorsAndHashes) {
  const std::vector<fs::path> paths = {
      write("fr_l_french.yml", "l_french:\n k:0 \"v\"\n"),
      write("missing_l_english.yml", "# nothing\n"),
      dir_ / "absent_l_english.yml",
      write("table.csv", "K;a;b;c;;d\n"),
      write("en_l_english.yml", "\xEF\xBB\xBFl_english:\n k:0 \"v\"\n"),
      write("latin.yml", "l_latin:\n k:0 \"v\"\n"),
      write("w_l_english.yml", "l_english:\n k:0 \"caf\xE9\"\n"),
      sized("big_l_english.yml", 200),
  };
  std::atomic<std::uint64_t> used{0};
  // The third limit caps a single file at 100 bytes. The language filter drops the French file
  // without an error, yet keeps the one whose header language is unknown.
  const auto outcomes = pipeline::load_loc_files(paths, {0, 0, 100}, used, std::vector<Language>{Language::English});
  ASSERT_EQ(outcomes.size(), paths.size());

  const auto& french = std::get<std::vector<LocalisationFile>>(outcomes[0].result);
  EXPECT_TRUE(french.empty());
  EXPECT_FALSE(outcomes[0].parsed);

  EXPECT_EQ(std::get<service::LoadError>(outcomes[1].result),
            (service::LoadError{paths[1].string(), "empty file after stripping comments"}));
  EXPECT_TRUE(outcomes[1].parsed);

  const auto& absent = std::get<service::LoadError>(outcomes[2].result);
  EXPECT_TRUE(absent.second.starts_with("IO error: IO error: ")) << absent.second;
  EXPECT_FALSE(outcomes[2].parsed);

  // The row has four filled value columns and yields four files, although the filter names English
  // alone.
  EXPECT_EQ(std::get<std::vector<LocalisationFile>>(outcomes[3].result).size(), 4u);

  const auto& english = std::get<std::vector<LocalisationFile>>(outcomes[4].result);
  ASSERT_EQ(english.size(), 1u);
  EXPECT_EQ(english[0].encoding, 0);
  EXPECT_EQ(english[0].path, paths[4].string());

  EXPECT_EQ(std::get<std::vector<LocalisationFile>>(outcomes[5].result).size(), 1u);

  const auto& windows = std::get<std::vector<LocalisationFile>>(outcomes[6].result);
  ASSERT_EQ(windows.size(), 1u);
  // The byte E9 is not valid UTF-8 here, so the text is decoded as a single-byte encoding and
  // comes out as the two bytes C3 A9.
  EXPECT_EQ(windows[0].encoding, 2);
  EXPECT_EQ(windows[0].entries[0].value, "\"caf\xC3\xA9\"");

  const auto& big = std::get<service::LoadError>(outcomes[7].result);
  EXPECT_EQ(big.second, "IO error: file exceeds the 100 byte read cap: " + paths[7].string());

  // The content hash is stable and depends on the text only.
  EXPECT_EQ(outcomes[4].parsed->content_hash, pipeline::content_hash("\xEF\xBB\xBFl_english:\n k:0 \"v\"\n"));
  EXPECT_NE(outcomes[4].parsed->content_hash, outcomes[5].parsed->content_hash);
}

}  // namespace
