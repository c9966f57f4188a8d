/*
 * Turns a broken property into a failure and, outside libFuzzer builds, runs a target over stored
 * inputs as a test. With libFuzzer, a failure prints its text and aborts the process, and
 * replaying does nothing. Otherwise a failure throws, and the replay loop catches it, records it
 * against the input's path and goes on to the next input.
 */
#include "fuzz_target.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qelvok::fuzz {

#ifdef QELVOK_LIBFUZZER

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void replay(std::string_view, Entry) {}

#else

namespace fs = std::filesystem;

// A type of its own, so that replay catches broken properties only; any other exception from a
// target leaves the loop and ends the replay.
struct PropertyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void fail(std::string_view what) { throw PropertyFailure(std::string(what)); }

namespace {

// The extensions listed for `target` in fuzz/targets.txt ("-" or nothing: none).
std::vector<std::string> seed_extensions(const fs::path& root, std::string_view target) {
  std::ifstream in(root / "fuzz" / "targets.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    // A blank line yields no name and is skipped; the first line naming the target wins.
    if (!(words >> name) || name.starts_with('#') || name != target) continue;
    std::vector<std::string> out;
    for (std::string ext; words >> ext;) {
      if (ext != "-") out.push_back(ext);
    }
    return out;
  }
  ADD_FAILURE() << "fuzz/targets.txt does not list " << target;
  return {};
}

bool has_extension(const fs::path& path, const std::vector<std::string>& extensions) {
  std::string ext = path.extension().string();
  // Only the file's side is lowered: "A.TXT" matches a listed ".txt", but a listed "txt" or ".TXT"
  // matches nothing.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

void collect(const fs::path& dir, const std::vector<std::string>* extensions,
             std::vector<fs::path>& out) {
  std::error_code ec;
  // A missing directory adds no inputs and is no error here.
  if (!fs::is_directory(dir, ec)) return;
  for (const auto& item : fs::recursive_directory_iterator(dir, ec)) {
    if (!item.is_regular_file()) continue;
    if (item.path().filename() == ".gitkeep") continue;
    if (extensions && !has_extension(item.path(), *extensions)) continue;
    out.push_back(item.path());
  }
}

}  // namespace

void replay(std::string_view target, Entry entry) {
  const fs::path root = QELVOK_SOURCE_DIR;
  const auto extensions = seed_extensions(root, target);
  std::vector<fs::path> inputs;
  collect(root / "fuzz" / "seeds" / std::string(target), nullptr, inputs);
  collect(root / "fuzz" / "regressions" / std::string(target), nullptr, inputs);
  if (!extensions.empty()) collect(root / "tests" / "fixtures", &extensions, inputs);
  // Directory iteration has no set order; sorting keeps runs and their reports comparable.
  std::sort(inputs.begin(), inputs.end());
  // Must come before the empty path is inserted, or it could never fail.
  EXPECT_FALSE(inputs.empty()) << "no seed for " << target;
  // The empty input first: every target must take it.
  inputs.insert(inputs.begin(), fs::path());
  for (const auto& path : inputs) {
    std::vector<std::uint8_t> bytes;
    if (!path.empty()) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    try {
      entry(bytes);
    } catch (const PropertyFailure& e) {
      ADD_FAILURE() << (path.empty() ? "(empty input)" : path.string()) << ": " << e.what();
    }
  }
}

#endif

}  // namespace qelvok::fuzz
