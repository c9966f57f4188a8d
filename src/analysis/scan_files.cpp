#include "analysis/scan_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "cache/workspace.hpp"
#include "file_manager/fingerprint.hpp"
#include "file_manager/glob.hpp"
#include "file_manager/text_file.hpp"
#include "parser/parser.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"
#include "support/processors.hpp"
#include "support/text_decode.hpp"

namespace qelvok::analysis::scan {

namespace {

void skip_event(std::string_view message, const std::filesystem::path& path) {
  QELVOK_WARN(kLogTarget, message, {"path", file_manager::display_path(path)});
}

void skip_unreadable(const std::filesystem::path& path, std::string_view error) {
  QELVOK_WARN(kLogTarget, "scan: skipping unreadable file", {"path", file_manager::display_path(path)},
              {"error", error});
}

bool is_external(const FileIndexContext& context, const std::filesystem::path& path) {
  return std::any_of(context.external_roots.begin(), context.external_roots.end(),
                     [&](const std::filesystem::path& root) { return root == path; });
}

// The text of a file to scan, or none when it is skipped (the skip logged). The file is opened
// once and its metadata read from the open file. A path that cannot be opened is looked at by
// name, so that it is skipped for what it is (missing, no regular file, too large, over the
// budget) before it is skipped as unreadable.
std::optional<file_manager::TextFile> read_source(const ScanFileEntry& entry, const ReadPassInputs& inputs) {
  const std::filesystem::path& path = entry.path;
  std::error_code open_error;
  const file_manager::OpenedFile opened(path, open_error);
  file_manager::OpenedFile::Metadata metadata;
  if (opened.is_open()) {
    std::error_code error;
    const auto fstat_result = opened.metadata(error);
    if (!fstat_result) {
      skip_unreadable(path, error.message());
      return std::nullopt;
    }
    metadata = *fstat_result;
  } else {
    struct ::stat named {};
    if (::stat(path.c_str(), &named) != 0) {
      skip_unreadable(path, std::error_code(errno, std::generic_category()).message());
      return std::nullopt;
    }
    metadata.regular = S_ISREG(named.st_mode);
    metadata.size = static_cast<std::uint64_t>(named.st_size);
  }
  if (!metadata.regular) {
    skip_event("scan: skipping non-regular file", path);
    return std::nullopt;
  }
  const std::uint64_t size = metadata.size;
  if (size > kReadCap) {
    skip_event("scan: skipping file, read cap exceeded", path);
    return std::nullopt;
  }
  std::atomic<std::uint64_t> unused{0};
  std::atomic<std::uint64_t>& used = inputs.bytes_used != nullptr ? *inputs.bytes_used : unused;
  if (!reserve_bytes(used, inputs.byte_budget, size)) {
    skip_event("scan: skipping file, byte budget exceeded", path);
    return std::nullopt;
  }
  if (!opened.is_open()) {
    skip_unreadable(path, file_manager::FileScanError::io(open_error).fmt());
    return std::nullopt;
  }
  auto read = opened.read_text_capped(metadata, path, kReadCap);
  if (!read) {
    skip_unreadable(path, read.error().fmt());
    return std::nullopt;
  }
  file_manager::TextFile file = std::move(read).value();
  if (file.utf16) {
    skip_unreadable(path, support::kUtf16NotRead);
    if (inputs.utf16_files != nullptr) {
      std::lock_guard lock(inputs.utf16_files->mutex);
      inputs.utf16_files->uris.push_back(entry.uri);
    }
    return std::nullopt;
  }
  // Bytes already reserved are not given back: only the growth is charged.
  if (file.size > size && !reserve_bytes(used, inputs.byte_budget, file.size - size)) {
    skip_event("scan: skipping file, byte budget exceeded", path);
    return std::nullopt;
  }
  return file;
}

}  // namespace

bool reserve_bytes(std::atomic<std::uint64_t>& used, std::uint64_t budget, std::uint64_t bytes) {
  if (budget == 0) return true;
  std::uint64_t current = used.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t sum =
        bytes > std::numeric_limits<std::uint64_t>::max() - current ? std::numeric_limits<std::uint64_t>::max()
                                                                    : current + bytes;
    if (sum > budget) return false;
    if (used.compare_exchange_weak(current, sum, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
  }
}

CacheStores::CacheStores(CacheFolder folder, string_table::StringTable strings, const std::atomic<bool>* cancel)
    : folder_(std::move(folder)),
      strings_(std::move(strings)),
      cancel_(cancel),
      tasks_(std::max(1u, support::available_parallelism() / 2)) {}

CacheStores::~CacheStores() { finish(); }

void CacheStores::store(std::uint64_t key, SharedTree tree) {
  handed_.fetch_add(1, std::memory_order_relaxed);
  pending_.fetch_add(1);
  tasks_.run([this, key, tree = std::move(tree)] {
    if (!cancelled()) {
      try {
        cache::workspace::store(folder_.root, folder_.signature, key, *tree, nullptr, strings_);
      } catch (const std::exception& error) {
        QELVOK_WARN(cache::workspace::kLogTarget, "parse cache write failed", {"key", key}, {"error", error.what()});
      }
    }
    one_done();
  });
}

void CacheStores::one_done() {
  // Sequentially consistent with close(): one of the two sees the other and starts the prune.
  if (pending_.fetch_sub(1) == 1 && closed_.load()) start_prune();
}

void CacheStores::start_prune() {
  if (prune_started_.exchange(true, std::memory_order_acq_rel)) return;
  tasks_.run([this] {
    if (handed() == 0 || cancelled()) return;
    try {
      cache::workspace::prune(folder_.root, folder_.signature);
    } catch (const std::exception& error) {
      QELVOK_WARN(cache::workspace::kLogTarget, "parse cache prune failed", {"error", error.what()});
    }
  });
}

void CacheStores::close() {
  closed_.store(true);
  if (pending_.load() == 0) start_prune();
}

void CacheStores::finish() {
  close();
  tasks_.wait();
}

WorkspaceFileRecord build_file_record(const FileIndexContext& context, const ScanFileEntry& entry,
                                      std::string_view relative, std::uint64_t text_hash, SharedTree tree,
                                      validation::inline_ignore::InlineIgnores ignores, bool from_cache,
                                      const string_table::StringTable& strings) {
  WorkspaceFileRecord record;
  record.text_hash = text_hash;
  record.inline_ignores = std::move(ignores);
  record.from_cache = from_cache;
  record.not_indexed = is_external(context, entry.path) ||
                       file_manager::is_ignored_path(relative, context.ignore_file_patterns,
                                                     context.ignore_directories) ||
                       !context.rules;
  if (!record.not_indexed) {
    record.file_info = context.derived
                           ? extract_file(context.derived, *context.rules, *tree, entry.uri, relative, strings)
                           : collect_file(*context.rules, *tree, relative, strings);
  }
  record.tree = std::move(tree);
  return record;
}

std::optional<WorkspaceFileRecord> read_scan_file(const ScanFileEntry& entry, std::string_view relative,
                                                  const ReadPassInputs& inputs,
                                                  const cache::workspace::EntryFolder* folder) {
  if (inputs.cancel != nullptr && inputs.cancel->load(std::memory_order_acquire)) return std::nullopt;
  if (inputs.progress != nullptr) inputs.progress->fetch_add(1, std::memory_order_relaxed);
  if (inputs.open_documents != nullptr && inputs.open_documents->contains(entry.uri)) return std::nullopt;

  auto source = read_source(entry, inputs);
  if (!source) return std::nullopt;
  file_manager::TextFile file = std::move(*source);
  const std::uint64_t text_hash = support::fnv1a64(file.text);

  SharedTree tree;
  bool from_cache = false;
  if (inputs.cache) {
    auto loaded = folder != nullptr ? cache::workspace::load_entry(*folder, text_hash, inputs.strings, true)
                                    : cache::workspace::load_entry(inputs.cache->root, inputs.cache->signature,
                                                                   text_hash, inputs.strings, true);
    if (loaded) {
      tree = std::make_shared<const parser::ParsedFile>(std::move(loaded->file));
      from_cache = true;
    }
  }
  if (!tree) {
    tree = std::make_shared<const parser::ParsedFile>(parser::parse_string_without_comments(file.text, inputs.strings));
    if (inputs.stores != nullptr) {
      inputs.stores->store(text_hash, tree);
    } else if (inputs.cache) {
      cache::workspace::store(inputs.cache->root, inputs.cache->signature, text_hash, *tree, nullptr, inputs.strings);
    }
  }
  auto ignores = validation::inline_ignore::parse_inline_ignores(file.text);
  file.text = std::string();
  return build_file_record(inputs.index_context, entry, relative, text_hash, std::move(tree), std::move(ignores),
                           from_cache, inputs.strings);
}

std::vector<std::optional<WorkspaceFileRecord>> read_scan_files(const std::vector<ScanFileEntry>& entries,
                                                                const std::vector<std::string>& relatives,
                                                                const ReadPassInputs& inputs) {
  std::vector<std::optional<WorkspaceFileRecord>> out(entries.size());
  read_scan_files_in_order(entries, relatives, inputs, [&out](std::size_t i, std::optional<WorkspaceFileRecord>& record) {
    out[i] = std::move(record);
    return true;
  });
  return out;
}

void read_scan_files_in_order(const std::vector<ScanFileEntry>& entries, const std::vector<std::string>& relatives,
                              const ReadPassInputs& inputs, const RecordConsumer& consume) {
  const std::size_t n = entries.size();
  if (n == 0) return;
  std::optional<cache::workspace::EntryFolder> folder;
  if (inputs.cache) folder.emplace(inputs.cache->root, inputs.cache->signature);
  const cache::workspace::EntryFolder* opened = folder ? &*folder : nullptr;

  std::vector<std::optional<WorkspaceFileRecord>> slots(n);
  // 1 once the slot is written; the consumer waits on the flag of the next entry it takes.
  std::vector<std::atomic<int>> ready(n);
  std::atomic<std::size_t> next{0};
  // Takes the next entry nobody has taken and reads it; false when none is left.
  const auto read_next = [&] {
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) return false;
    try {
      slots[i] = read_scan_file(entries[i], relatives[i], inputs, opened);
    } catch (const std::exception& error) {
      skip_unreadable(entries[i].path, error.what());
    } catch (...) {
      // The consumer waits on this entry's flag: whatever was thrown, the flag must be set.
      skip_unreadable(entries[i].path, "unknown error");
    }
    ready[i].store(1, std::memory_order_release);
    ready[i].notify_one();
    return true;
  };
  support::TaskGroup readers;
  const unsigned workers = std::max(1u, support::available_parallelism());
  for (unsigned w = 0; w < workers; ++w) {
    readers.run([&read_next] {
      while (read_next()) {
      }
    });
  }

  // Once this few entries are left to take, the consumer takes no more of them while its next one
  // is being read: the readers finish them while it works through the records they hand over,
  // rather than leaving it records to go through alone after the last read.
  const std::size_t endgame = 2 * static_cast<std::size_t>(workers);
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < n; ++i) {
      // While its next entry is being read, the consumer reads one itself: it never waits on a
      // pool that has no worker to spare. Near the end it only waits for an entry a reader has
      // taken (that reader is running), and reads its next entry itself while nobody has taken it.
      while (ready[i].load(std::memory_order_acquire) == 0) {
        const std::size_t taken = next.load(std::memory_order_relaxed);
        if (taken > i && taken < n && n - taken <= endgame) {
          ready[i].wait(0, std::memory_order_acquire);
        } else if (!read_next()) {
          ready[i].wait(0, std::memory_order_acquire);
        }
      }
      if (!consume(i, slots[i])) break;
      slots[i].reset();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The readers use this frame's lists until they end.
  readers.wait();
  if (failure) std::rethrow_exception(failure);
}

std::uint64_t file_list_fingerprint(std::vector<std::filesystem::path> paths) {
  std::vector<file_manager::StampedPath> files;
  files.reserve(paths.size());
  for (const auto& path : paths) files.push_back({path.native(), std::nullopt});
  return file_manager::files_fingerprint(std::move(files));
}

}  // namespace qelvok::analysis::scan
