/*
 * Takes each file through size check, budget charge, read, change check, cache lookup and, on a
 * miss, parse and store. parse_files_parallel runs this for many files at once and gathers the
 * trees in input order. The workers share the byte counter and the flags, which are atomics.
 * Failures come back as values, so one bad file does not stop the others.
 */
#include "file_manager/driver/parse.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "parser/parser.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"

namespace qelvok::file_manager::driver {
namespace {

namespace fs = std::filesystem;

// Size and modification time together; two stamps that differ show that the file changed between
// two looks.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<Stamp> stamp_of(const fs::path& path, std::error_code* error = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return Stamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Charges `size` bytes to the total budget; false when it does not fit.
bool charge(const ReadBudget& budget, std::uint64_t size) {
  // With no total limit the counter is never touched, so `used` may be null only in this case.
  if (budget.total == 0) return true;
  auto& used = *budget.used;
  std::uint64_t current = used.load(std::memory_order_relaxed);
  for (;;) {
    // The sum saturates instead of wrapping, so a huge size cannot look small. With a total of 100
    // and 60 used, 50 is refused and the counter stays at 60, so a later file of 40 still fits.
    const std::uint64_t next = current > UINT64_MAX - size ? UINT64_MAX : current + size;
    if (next > budget.total) return false;
    // A failed exchange reloads `current`, and the next turn tests the budget again with what
    // other threads have charged.
    if (used.compare_exchange_weak(current, next, std::memory_order_relaxed)) return true;
  }
}

void mark(std::atomic<bool>* flag) {
  if (flag) flag->store(true, std::memory_order_relaxed);
}

}  // namespace

std::unique_ptr<ParseCacheHandle> open_parse_cache(const ParseCacheOps& ops, const fs::path& cache_root,
                                                   std::string_view signature_bytes, const fs::path& base_dir) {
  const std::uint64_t signature = ops.settings_signature(signature_bytes, base_dir);
  if (auto error = ops.open(cache_root, signature)) {
    write_stderr_line("warn: parse cache unavailable at " + display_path(cache_root) + ": " + *error + "\n");
    return nullptr;
  }
  auto handle = std::make_unique<ParseCacheHandle>();
  handle->root = cache_root;
  handle->signature = signature;
  // The handle keeps only a pointer, so `ops` must outlive it.
  handle->ops = &ops;
  return handle;
}

ParseOutcome parse_with_cache(const fs::path& path, const ParseInputs& inputs) {
  const auto& budget = inputs.budget;
  std::error_code error;
  const auto before = stamp_of(path, &error);
  if (!before) return FileScanError::io(error);
  const std::uint64_t size = before->size;
  // A file of exactly the cap passes.
  if (budget.per_file_cap != 0 && budget.per_file_cap < size) return FileScanError::too_large(path, budget.per_file_cap);
  // The charge is made before the read and is not given back if a later step fails.
  if (!charge(budget, size)) {
    mark(budget.incomplete);
    write_stderr_line("warn: skipping " + display_path(path) + ": scan byte budget exceeded\n");
    // The refusal is already reported and marked here, whereas errors are returned for the caller
    // to report.
    return Skipped{};
  }
  if (inputs.before_read) inputs.before_read(path);
  auto read = read_text_file_limited(path, size);
  if (!read) return std::move(read).error();
  auto& [text, bytes_read] = read.value();
  const auto after = stamp_of(path);
  // A file that grew, shrank, vanished or was rewritten since the first stamp is rejected before
  // the cache is consulted, so no tree of a half-changed text is stored.
  if (bytes_read != size || !after || *after != *before) return FileScanError::io(std::string(kSourceChanged));
  const auto* cache = inputs.cache;
  if (cache && cache->ops && cache->ops->load) {
    if (auto hit = cache->ops->load(cache->root, cache->signature, text, inputs.strings)) return std::move(*hit);
  }
  parser::ParsedFile tree = parser::parse_string_without_comments(text, inputs.strings);
  if (cache && cache->ops && cache->ops->store) {
    cache->ops->store(cache->root, cache->signature, support::fnv1a64(text), tree, inputs.strings);
    // Set through `inputs.cache` because the local `cache` points to const.
    inputs.cache->written.store(true, std::memory_order_relaxed);
  }
  return tree;
}

std::vector<ParsedSource> parse_files_parallel(std::vector<ScriptFile> files, const ParseInputs& inputs) {
  // One slot per input file: each worker writes only its own index, so no lock is needed and order
  // does not depend on timing.
  std::vector<std::optional<parser::ParsedFile>> trees(files.size());
  support::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    auto outcome = parse_with_cache(files[i].path, inputs);
    if (auto* tree = std::get_if<parser::ParsedFile>(&outcome)) {
      trees[i] = std::move(*tree);
    } else if (auto* failure = std::get_if<FileScanError>(&outcome)) {
      // A Skipped outcome has no branch, since parse_with_cache has already warned about it; its
      // slot just stays empty.
      mark(inputs.incomplete);
      write_stderr_line("warn: skipping " + display_path(files[i].path) + ": " + failure->fmt() + "\n");
    }
  });
  std::vector<ParsedSource> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!trees[i]) continue;
    out.push_back(ParsedSource{std::move(files[i].path), std::move(files[i].rel_path), std::move(*trees[i])});
  }
  return out;
}

}  // namespace qelvok::file_manager::driver
