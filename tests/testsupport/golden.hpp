#pragma once
// Golden files: an actual output compared byte for byte with a file kept in the source tree.
// QELVOK_UPDATE_GOLDEN=1 rewrites the files instead (review their diff like code).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qelvok::testsupport {

// The bytes of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether this run rewrites golden files.
inline bool updating_golden() {
  const char* update = std::getenv("QELVOK_UPDATE_GOLDEN");
  return update != nullptr && std::string_view(update) == "1";
}

// Compares `actual` with the golden file at `path`, or rewrites the file when updating. Answers
// an empty text when they agree (or the file was rewritten), otherwise what differs, with both
// texts, for the test's failure message.
inline std::string compare_golden(const std::filesystem::path& path, const std::string& actual) {
  if (updating_golden()) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing golden file " + path.string() + " (QELVOK_UPDATE_GOLDEN=1 writes it); actual:\n" + actual;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return {};
  return "golden " + path.string() + " differs.\nexpected:\n" + expected.str() + "actual:\n" + actual;
}

}  // namespace qelvok::testsupport
