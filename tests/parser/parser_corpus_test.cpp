// Every file of the real mod corpus parses without a crash, gives a sound tree, and parsing the
// same files on several threads through one shared table gives identical trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "parser/parser.hpp"
#include "parser_test_util.hpp"

namespace qelvok::parser {
namespace {

namespace fs = std::filesystem;

// Returns an empty list when the corpus directory is absent, which the tests turn into a skip. The
// walk uses the error_code forms, so a directory that can't be read ends it instead of throwing.
std::vector<std::string> corpus_texts() {
  std::vector<std::string> texts;
  const fs::path root = fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return texts;
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) paths.push_back(it->path());
  }
  // Directory iteration has no specified order. Sorting gives each index the same file from run to
  // run, which matters because the threaded test takes just the first 300.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    // Binary mode keeps carriage returns on platforms that translate line ends in text mode.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    texts.push_back(buf.str());
  }
  return texts;
}

// The static is filled once, on first use; the threads below then share it read-only.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = corpus_texts();
  return texts;
}

TEST(ParserCorpus, EveryFileParsesSoundly) {
  if (corpus().empty()) GTEST_SKIP() << "corpus not found";
  const auto table = string_table::new_table();
  std::size_t entries = 0;
  for (const std::string& text : corpus()) {
    const ParsedFile f = parse_string(text, table);
    auto broken = ast::check_invariants(f);
    ASSERT_FALSE(broken.has_value()) << *broken;
    entries += f.entries.size();
    const ParsedFile g = parse_string_without_comments(text, table);
    EXPECT_EQ(g.entries.size(), f.entries.size());
    EXPECT_TRUE(g.comments.empty());
  }
  EXPECT_GT(entries, 0u);
}

TEST(ParserCorpus, ThreadsSharingOneTableBuildIdenticalTrees) {
  if (corpus().empty()) GTEST_SKIP() << "corpus not found";
  const auto table = string_table::new_table();
  constexpr int kThreads = 4;
  const std::size_t files = std::min<std::size_t>(corpus().size(), 300);
  // Row t belongs to thread t alone, so the writes need no lock.
  std::vector<std::vector<std::string>> rendered(kThreads, std::vector<std::string>(files));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the files in a different order, so interning races on new texts.
      for (std::size_t k = 0; k < files; ++k) {
        // With 300 files, threads 0 to 3 start at files 0, 224, 150 and 74, the odd ones walking
        // backwards. Each still visits every index once.
        const std::size_t rot = (k + static_cast<std::size_t>(t) * files / kThreads) % files;
        const std::size_t i = (t % 2) ? files - 1 - rot : rot;
        const ParsedFile f = parse_string(corpus()[i], table);
        std::string r = testing::render(f, table);
        // The ids are added to the text because one shared table must give the same key the same
        // id, whichever thread interned it first.
        for (const Entry& e : f.entries) r += "|" + std::to_string(e.key.folded) + "," + std::to_string(e.key.exact);
        rendered[t][i] = std::move(r);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) {
    for (std::size_t i = 0; i < files; ++i) ASSERT_EQ(rendered[t][i], rendered[0][i]) << "file " << i;
  }
}

}  // namespace
}  // namespace qelvok::parser
