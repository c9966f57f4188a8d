// Every localisation file of the real-mod corpus beside the checkout is read, parsed and checked
// without a crash, and parsing is deterministic.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "localization/checks.hpp"
#include "localization/index.hpp"
#include "localization/service.hpp"
#include "support/text_decode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qelvok::localization;

TEST(LocalisationCorpusTest, EveryFileParsesAndChecks) {
  const fs::path corpus = fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::error_code ec;
  // A missing corpus skips the test instead of failing it, and the error code overload keeps
  // `is_directory` from throwing.
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus beside the checkout";
  std::vector<fs::path> paths;
  for (const auto& item : fs::recursive_directory_iterator(corpus, ec)) {
    const auto ext = item.path().extension().string();
    if (item.is_regular_file() && (ext == ".yml" || ext == ".csv")) paths.push_back(item.path());
  }
  // Directory iteration has no fixed order; sorting gives the index and the checks the same input
  // order on every run.
  std::sort(paths.begin(), paths.end());
  std::vector<LocalisationFile> all;
  for (const auto& path : paths) {
    // Binary mode hands the bytes to `decode_text` without line-end translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto [text, encoding] = qelvok::support::decode_text(bytes.str());
    // The same text is loaded twice, and the results must be compared before the entries are moved
    // out of `first`. A load error is no failure here, as long as both loads give the same one.
    auto first = service::load_loc_file(path.string(), text, static_cast<std::uint8_t>(encoding));
    auto second = service::load_loc_file(path.string(), text, static_cast<std::uint8_t>(encoding));
    EXPECT_EQ(first, second) << path;
    if (auto* files = std::get_if<std::vector<LocalisationFile>>(&first))
      for (auto& file : *files) all.push_back(std::move(file));
  }
  const auto index = service::build_index(all, std::nullopt);
  const auto findings = validation::validate_all_files(all, std::nullopt, index.all_keys, {});
  for (const auto& finding : findings) {
    // Positions count from 1, so a zero would mean a finding without a real place.
    EXPECT_GE(finding.line, 1u);
    EXPECT_GE(finding.column, 1u);
    EXPECT_EQ(finding.code.size(), 5u);
  }
}

}  // namespace
