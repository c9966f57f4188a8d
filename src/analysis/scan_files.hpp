#pragma once
// The read step of a workspace scan and the fingerprint of its file list.
//
// The read step turns the scan's file list into parsed files on the data-parallel pool: per file
// a chain of cheap tests (cancelled, open in the editor, metadata, regular file, 64 MiB cap,
// shared byte budget), the capped read and decode, the tree from the parse cache or the parser
// (fresh trees are stored in the cache, in the background when the caller hands in CacheStores),
// the inline-ignore map and, for files to be indexed, the file's type instances. A file that cannot be used gets no record and one WARN event beginning
// "scan: skipping" (target "qelvok_lsp::scan::workspace"); nothing stops the pass.
//
// No locks, no protocol: the caller hands in snapshots and gets one optional record per entry,
// in entry order.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/background_tasks.hpp"
#include "support/text_map.hpp"

#include "analysis/index_update.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::cache::workspace {
class EntryFolder;
}

namespace qelvok::analysis::scan {

inline constexpr std::string_view kLogTarget = "qelvok_lsp::scan::workspace";
// A file larger than this is never read (a file of exactly this size is).
inline constexpr std::uint64_t kReadCap = 0x4000000;
// The total bytes one workspace scan reads.
inline constexpr std::uint64_t kByteBudget = 0x80000000;

// One file of the scan: workspace files have no origin; a parent-mod file's origin is its path
// relative to its mod.
struct ScanFileEntry {
  std::filesystem::path path;
  std::string uri;
  std::optional<std::string> origin;
};

// What the index update of a file needs.
struct FileIndexContext {
  std::shared_ptr<const std::string> root_key;           // the workspace root, '/' separated
  std::vector<std::filesystem::path> external_roots;     // files at these paths are never indexed
  std::vector<std::string> ignore_file_patterns;
  std::vector<std::string> ignore_directories;
  std::shared_ptr<const rules::RuleSet> rules;           // none: nothing is indexed
  std::shared_ptr<const info::DerivedIndex> derived;     // given: files are extracted whole here
};

// The opened parse-cache folder.
struct CacheFolder {
  std::filesystem::path root;
  std::uint64_t signature = 0;
};

using SharedTree = std::shared_ptr<const parser::ParsedFile>;

// The parse-cache stores of one scan, taken off its read step: the read step hands each fresh
// tree over and goes on while the tree is compressed and written in the background, at low
// priority (support/background_tasks.hpp). close() says no more trees come: once the last one is
// written the cache folder is pruned once, in the background too (its budgets then count the
// new entries), when any tree was handed over. finish() closes and waits for all of it; so does
// the destructor. Once the scan's cancel flag is set, stores not yet started are dropped and
// so is the prune. Every store writes through a temporary file and a rename, so a dropped or
// failed one leaves no partial entry; a failed store is logged by the cache and changes
// nothing else.
class CacheStores {
 public:
  CacheStores(CacheFolder folder, string_table::StringTable strings, const std::atomic<bool>* cancel);
  CacheStores(const CacheStores&) = delete;
  CacheStores& operator=(const CacheStores&) = delete;
  ~CacheStores();

  void store(std::uint64_t key, SharedTree tree);
  void close();
  void finish();
  // The number of trees handed over.
  std::uint64_t handed() const { return handed_.load(std::memory_order_relaxed); }

 private:
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_acquire); }
  void one_done();
  void start_prune();

  CacheFolder folder_;
  string_table::StringTable strings_;
  const std::atomic<bool>* cancel_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> prune_started_{false};
  std::atomic<std::uint64_t> handed_{0};
  std::atomic<std::uint64_t> pending_{0};
  support::BackgroundTasks tasks_;
};

// The URIs of the files a read step skipped because they hold UTF-16 text (the workers add to it
// under its mutex).
struct Utf16Files {
  std::mutex mutex;
  std::vector<std::string> uris;
};

struct ReadPassInputs {
  const std::atomic<bool>* cancel = nullptr;          // set: remaining entries get no record
  std::atomic<std::uint64_t>* progress = nullptr;     // raised once per entry not cancelled
  const support::TextSet* open_documents = nullptr;
  std::atomic<std::uint64_t>* bytes_used = nullptr;   // shared by the workers
  std::uint64_t byte_budget = kByteBudget;            // 0: no budget
  std::optional<CacheFolder> cache;
  CacheStores* stores = nullptr;                      // set (with `cache`): fresh trees are stored there
  string_table::StringTable strings;
  FileIndexContext index_context;
  Utf16Files* utf16_files = nullptr;                  // set: the UTF-16 files skipped are added
};

struct WorkspaceFileRecord {
  std::optional<std::uint64_t> text_hash;  // FNV-1a 64 of the decoded text; the cache key
  SharedTree tree;                         // parsed without comments; never null in a record
  std::optional<FileCollection> file_info; // absent when not indexed
  validation::inline_ignore::InlineIgnores inline_ignores;
  bool from_cache = false;
  bool not_indexed = false;
};

// Reserves `bytes` of the budget by compare-and-swap (the sum saturates); false when the sum
// would pass the budget. A budget of 0 always admits and leaves the counter alone.
bool reserve_bytes(std::atomic<std::uint64_t>& used, std::uint64_t budget, std::uint64_t bytes);

// The relative path, the ignore and external-root tests and the index update of one parsed file.
WorkspaceFileRecord build_file_record(const FileIndexContext& context, const ScanFileEntry& entry,
                                      std::string_view relative, std::uint64_t text_hash, SharedTree tree,
                                      validation::inline_ignore::InlineIgnores ignores, bool from_cache,
                                      const string_table::StringTable& strings);

// The per-file step; `relative` is the entry's path relative to the workspace root (its origin
// for a parent-mod file). Cache lookups go through `folder` when given (the opened folder of
// `inputs.cache`), else through a lookup by path.
std::optional<WorkspaceFileRecord> read_scan_file(const ScanFileEntry& entry, std::string_view relative,
                                                  const ReadPassInputs& inputs,
                                                  const cache::workspace::EntryFolder* folder = nullptr);

// Every entry on the data-parallel pool; exactly one slot per entry, in entry order.
// `relatives` holds one relative path per entry. The cache folder is opened once for all lookups.
std::vector<std::optional<WorkspaceFileRecord>> read_scan_files(const std::vector<ScanFileEntry>& entries,
                                                                const std::vector<std::string>& relatives,
                                                                const ReadPassInputs& inputs);

// Called on the thread that reads, once per entry in entry order, with the entry's index and its
// slot (the callee may take the record); false: no later entry is handed over.
using RecordConsumer = std::function<bool(std::size_t, std::optional<WorkspaceFileRecord>&)>;

// The same read, each slot handed to `consume` as soon as it and every slot before it are
// ready, while the pool reads on: the pool's workers take the entries one by one in entry order,
// so the consumer works beside them and waits only for entries still being read. Returns once
// every entry is read (those after a refusal come back without a record when the cancel flag is
// set, as always) and every handed-over call has returned; an exception of `consume` is rethrown
// then.
void read_scan_files_in_order(const std::vector<ScanFileEntry>& entries, const std::vector<std::string>& relatives,
                              const ReadPassInputs& inputs, const RecordConsumer& consume);

// A stable digest of the sorted paths and, per path, the presence and value of its last-write
// time (nanoseconds since 1970; none before 1970 or when the metadata cannot be read). Above 511
// paths the metadata is read in parallel; the value is the same.
std::uint64_t file_list_fingerprint(std::vector<std::filesystem::path> paths);

}  // namespace qelvok::analysis::scan
