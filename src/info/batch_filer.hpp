#pragma once
// Filing a run of files (a workspace scan's read pass) with each file's type-index half on a
// thread of the batch's own, beside the rest of the record on the calling thread. The halves
// touch disjoint parts of the record and each runs in file order, so a run ends with the record
// that filing one file after the other makes. The type-index half runs inside the calling
// thread's logging spans (support/thread_context.hpp).
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "info/workspace_info.hpp"

namespace qelvok::info {

struct BatchFile {
  FileInfoUpdate update;
  bool record_file = false;  // as integrate_file_info's `record_file`
};

class BatchFiler {
 public:
  // Starts the filer's thread; std::system_error when none can start.
  BatchFiler();
  BatchFiler(const BatchFiler&) = delete;
  BatchFiler& operator=(const BatchFiler&) = delete;
  ~BatchFiler();

  // Replaces each file's contributions by its update, as the per-file road does one file after
  // the other (fingerprint; pending batch opened; removal; filing; pending batch committed;
  // fingerprint again), and gives for each file whether its fingerprint changed. The files must
  // be distinct. Outside a deferred template batch, or for a single file, everything runs on the
  // calling thread. Called with the workspace-info lock held for writing.
  std::vector<std::uint8_t> replace(WorkspaceInfo& info, std::span<BatchFile> files);

 private:
  void run();
  void start(std::function<void()> job);
  // Waits for the started job; gives its exception, if any.
  std::exception_ptr finish() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> job_;
  std::exception_ptr error_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qelvok::info
