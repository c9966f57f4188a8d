#pragma once
// Filing name-template candidates beside a batch of filings (a workspace scan). Merging each
// file's candidate lists into the workspace's map takes most of the time of filing a file, and
// nothing reads that map while a batch is open, so the filing thread hands each file's
// candidates and retractions to threads of the batch's own (one per processor, at most one per
// part of the map). Each of them owns the keys of some hash parts and applies the steps in the
// order they were handed over, so when the batch ends the map is the one that filing one file
// after the other makes.
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "info/workspace_info.hpp"

namespace qelvok::info {

// The candidate maps of a workspace info and the steps that change them.
struct TemplateCandidates {
  TemplateCandidateParts& candidates;
  SharedTextMap<std::vector<TemplateKey>>& keys;

  // Files the inputs' candidates and keys and gives the file's stored key list (the inputs'
  // tokens stay the caller's; the file's earlier candidates must have been retracted).
  const std::vector<TemplateKey>& add(FileTemplateData& inputs);
  // Retracts the file's candidates.
  void remove(std::string_view file);
};

class DeferredTemplateFiler {
 public:
  // Starts the batch's threads (which may fail: std::system_error) with the candidates filed
  // before the batch, which it takes. `threads` is their number (0: one per processor), at most
  // one per part.
  explicit DeferredTemplateFiler(TemplateCandidateParts& filed, std::size_t threads = 0);
  DeferredTemplateFiler(const DeferredTemplateFiler&) = delete;
  DeferredTemplateFiler& operator=(const DeferredTemplateFiler&) = delete;
  ~DeferredTemplateFiler();

  // Queues a file's candidates (its keys are left out: the caller keeps them), or the
  // retraction of the candidates filed under `keys`.
  void add(FileTemplateData inputs);
  void remove(SharedText file, std::vector<TemplateKey> keys);

  // Waits until every queued step is applied and gives back the whole map. A step that failed
  // (no memory) leaves that file's candidates of that part out.
  TemplateCandidateParts finish() noexcept;

 private:
  struct Step {
    FileTemplateData inputs;        // a filing
    std::vector<TemplateKey> keys;  // a retraction of inputs.file's candidates under these keys
    bool retraction = false;
  };
  // One thread's queue, shared with the thread, which may end after the filer when it is woken late.
  struct Worker {
    std::mutex mutex;
    std::condition_variable queued;  // steps queued, or closing
    std::condition_variable idle;    // the steps taken are applied
    std::vector<std::shared_ptr<Step>> queue;  // from `next` on: not yet taken
    std::size_t next = 0;
    bool busy = false;     // applying steps taken from the queue
    bool closing = false;  // takes no more steps: the thread ends
  };
  // Steps are handed to the threads this many at a time: waking a thread for every file would
  // cost the filing thread more than the filing it hands over.
  static constexpr std::size_t kHandOver = 32;
  // A thread takes at most this many steps at a time, so that closing, which waits for the steps
  // taken, takes the rest over early.
  static constexpr std::size_t kTake = 16;
  // The worker that owns the key's part.
  std::size_t worker_of(const TemplateKey& key) const noexcept {
    return TemplateCandidateParts::part_of(key) % worker_count_;
  }
  // Takes the parts back from the threads without waiting for one to wake: the steps a worker has
  // not started are taken from its queue, the threads are told to end (and left to), and with
  // `apply`, each worker's parts then get those steps and the ones never handed over, on the
  // data-parallel pool.
  void close(bool apply) noexcept;
  void push(std::shared_ptr<Step> step);
  void hand_over();
  // A thread's loop: it reaches the filer only for steps it took, which closing waits for.
  static void run(Worker& worker, DeferredTemplateFiler* filer, std::size_t index);
  // Applies the step to the parts of one worker, whose lists of the step it takes.
  void apply(Step& step, std::size_t worker) noexcept;
  // Removes from part `p` the candidates its retractions took back (see `retracted_`).
  void apply_retractions(std::size_t p) noexcept;

  // A rescan retracts every file before filing it again, and a key's list holds the candidates
  // of many files: taking each file out of the list at once would walk the list once per file.
  // A retraction notes instead, per key and file, how long the list was when it came; the
  // candidates of that file before that place leave the list in one walk when the batch ends
  // (lists only grow at their ends meanwhile). Each part's notes are its worker's.
  using Retractions = boost::unordered_flat_map<TemplateKey, SharedTextMap<std::size_t>, TemplateKeyHash>;
  std::array<Retractions, TemplateCandidateParts::kParts> retracted_;

  std::array<std::shared_ptr<Worker>, TemplateCandidateParts::kParts> workers_;
  std::array<std::thread, TemplateCandidateParts::kParts> threads_;
  std::size_t worker_count_ = 0;  // the workers with a thread: the first ones
  bool closed_ = false;
  TemplateCandidateParts candidates_;  // each part changed only by its worker
  // Steps not yet handed over, in order; only the filing thread (under the info's lock) uses it.
  std::vector<std::shared_ptr<Step>> waiting_;
};

}  // namespace qelvok::info
