#include "info/batch_filer.hpp"

#include <string>
#include <utility>

#include "info/integrate_halves.hpp"
#include "support/thread_context.hpp"

namespace qelvok::info {

namespace {

// What the type-index half of one file needs beyond its update, read before the halves start.
struct TypeHalfInputs {
  bool integrated = false;           // the record holds the file: it is removed first
  std::vector<std::string> removed;  // its variable names in the record
  std::vector<std::string> added;    // its variable names in the update
};

void replace_types(index::type_index::TypeIndex& types, BatchFile& file, const TypeHalfInputs& inputs) {
  // The rest half copies the path and never moves it: both read it.
  const std::string& path = file.update.file;
  types.begin_pending(path);
  if (inputs.integrated) remove_file_types(types, path, inputs.removed);
  integrate_file_types(types, path, file.update, file.record_file, inputs.added);
  types.commit_pending();
}

bool replace_rest(WorkspaceInfo& info, BatchFile& file) {
  const std::string_view path = file.update.file;
  const std::uint64_t before = file_fingerprint(info, path);
  remove_file_rest(info, path, true);
  integrate_file_rest(info, file.update);
  return file_fingerprint(info, path) != before;
}

}  // namespace

BatchFiler::BatchFiler() : thread_([this] { run(); }) {}

BatchFiler::~BatchFiler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BatchFiler::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    std::function<void()> job = std::move(job_);
    lock.unlock();
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    job = nullptr;
    lock.lock();
    error_ = std::move(error);
    busy_ = false;
    done_.notify_one();
  }
}

void BatchFiler::start(std::function<void()> job) {
  // The job works for the caller, who waits for it before leaving its spans: it runs inside them.
  std::function<void()> inside = [carried = support::thread_context(), job = std::move(job)] {
    const support::AdoptedContext adopted(carried);
    job();
  };
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(inside);
    busy_ = true;
  }
  wake_.notify_one();
}

std::exception_ptr BatchFiler::finish() noexcept {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return !busy_; });
  return std::exchange(error_, nullptr);
}

std::vector<std::uint8_t> BatchFiler::replace(WorkspaceInfo& info, std::span<BatchFile> files) {
  std::vector<std::uint8_t> changed(files.size(), 0);
  // Outside a deferred batch the rest half reads the type index (template references): the
  // files take the per-file road one after the other.
  if (files.size() < 2 || !info.template_references_deferred) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = files[i].update.file;
      const std::uint64_t before = file_fingerprint(info, path);
      type_index_mut(info).begin_pending(path);
      remove_file(info, path);
      integrate_file_info(info, std::move(files[i].update), files[i].record_file);
      type_index_mut(info).commit_pending();
      changed[i] = file_fingerprint(info, path) != before ? 1 : 0;
    }
    return changed;
  }

  index::type_index::TypeIndex& types = type_index_mut(info);
  std::vector<TypeHalfInputs> inputs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (const auto found = info.files.find(files[i].update.file); found != info.files.end()) {
      inputs[i].integrated = true;
      inputs[i].removed = type_variable_names(found->second);
    }
    inputs[i].added = type_variable_names(files[i].update.info);
  }
  start([&types, files, &inputs] {
    for (std::size_t i = 0; i < files.size(); ++i) replace_types(types, files[i], inputs[i]);
  });
  // The job borrows this frame: it has ended before the frame does, however the rest half ends.
  struct Join {
    BatchFiler& filer;
    bool done = false;
    ~Join() {
      if (!done) (void)filer.finish();
    }
  } join{*this};
  for (std::size_t i = 0; i < files.size(); ++i) changed[i] = replace_rest(info, files[i]) ? 1 : 0;
  join.done = true;
  if (std::exception_ptr error = finish()) std::rethrow_exception(error);
  return changed;
}

}  // namespace qelvok::info
