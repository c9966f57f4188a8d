#include "info/template_filer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>

#include "support/parallel.hpp"
#include "support/processors.hpp"

namespace qelvok::info {

namespace {

// Appends a file's list under the key; both are taken (the key when it is new to the map).
void file_candidate_list(TemplateCandidateMap& part, TemplateKey& key, std::vector<TemplateCandidate>& elements) {
  const auto [entry, added] = part.try_emplace(std::move(key));
  std::vector<TemplateCandidate>& list = entry->second;
  if (list.empty()) {
    list = std::move(elements);
  } else {
    list.insert(list.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  }
}

// Takes the file's candidates out of the key's list. A file's candidates under a key are one run
// of the list (filed at once, and retracted before the file is filed again), and a list may hold
// those of thousands of files: the run is looked for from the end, where the file filed last (the
// one being edited) stands, and only it is taken out.
void retract_file_candidates(TemplateCandidateMap& candidates, const TemplateKey& key, std::string_view file) {
  const auto listed = candidates.find(key);
  if (listed == candidates.end()) return;
  std::vector<TemplateCandidate>& list = listed->second;
  const auto of_file = [&](const TemplateCandidate& c) { return c.file.view() == file; };
  const auto last = std::find_if(list.rbegin(), list.rend(), of_file);
  if (last == list.rend()) return;
  const auto first = std::find_if_not(last, list.rend(), of_file);
  list.erase(first.base(), last.base());
  if (list.empty()) candidates.erase(listed);
}

}  // namespace

const std::vector<TemplateKey>& TemplateCandidates::add(FileTemplateData& inputs) {
  for (auto& [key, elements] : inputs.candidates) file_candidate_list(candidates.part_for(key), key, elements);
  return keys.insert_or_assign(inputs.file, std::move(inputs.keys)).first->second;
}

void TemplateCandidates::remove(std::string_view file) {
  const auto found = keys.find(file);
  if (found == keys.end()) return;
  const std::vector<TemplateKey> list = std::move(found->second);
  keys.erase(found);
  for (const TemplateKey& key : list) retract_file_candidates(candidates.part_for(key), key, file);
}

DeferredTemplateFiler::DeferredTemplateFiler(TemplateCandidateParts& filed, std::size_t threads) {
  if (threads == 0) threads = support::available_parallelism();
  const std::size_t count = std::clamp<std::size_t>(threads, 1, workers_.size());
  try {
    for (std::size_t w = 0; w < count; ++w) {
      workers_[w] = std::make_shared<Worker>();
      // The thread keeps its worker, and may end after the filer.
      threads_[w] = std::thread([this, w, worker = workers_[w]] { run(*worker, this, w); });
      worker_count_ = w + 1;
    }
  } catch (...) {
    close(false);
    throw;
  }
  // Taken only once every thread runs: when one cannot start, the caller still holds them.
  candidates_ = std::move(filed);
  filed = {};
}

DeferredTemplateFiler::~DeferredTemplateFiler() { close(false); }

void DeferredTemplateFiler::push(std::shared_ptr<Step> step) {
  waiting_.push_back(std::move(step));
  if (waiting_.size() >= kHandOver) hand_over();
}

void DeferredTemplateFiler::hand_over() {
  if (waiting_.empty()) return;
  // Each worker takes every step. A worker that cannot take them (no memory) leaves them out, as
  // a failed step leaves its parts' candidates out; they are never handed over twice.
  try {
    for (std::size_t w = 0; w < worker_count_; ++w) {
      Worker& worker = *workers_[w];
      bool was_empty = false;
      {
        std::lock_guard lock(worker.mutex);
        was_empty = worker.next == worker.queue.size();
        worker.queue.insert(worker.queue.end(), waiting_.begin(), waiting_.end());
      }
      if (was_empty) worker.queued.notify_one();
    }
  } catch (...) {
    waiting_.clear();
    throw;
  }
  waiting_.clear();
}

void DeferredTemplateFiler::add(FileTemplateData inputs) {
  auto step = std::make_shared<Step>();
  step->inputs = std::move(inputs);
  push(std::move(step));
}

void DeferredTemplateFiler::remove(SharedText file, std::vector<TemplateKey> keys) {
  auto step = std::make_shared<Step>();
  step->inputs.file = std::move(file);
  step->keys = std::move(keys);
  step->retraction = true;
  push(std::move(step));
}

void DeferredTemplateFiler::apply(Step& step, std::size_t worker) noexcept {
  try {
    if (step.retraction) {
      for (const TemplateKey& key : step.keys) {
        if (worker_of(key) != worker) continue;
        const std::size_t p = TemplateCandidateParts::part_of(key);
        const auto listed = candidates_.parts[p].find(key);
        if (listed == candidates_.parts[p].end()) continue;
        retracted_[p][key].insert_or_assign(step.inputs.file, listed->second.size());
      }
      return;
    }
    FileTemplateData& inputs = step.inputs;
    for (std::size_t p = worker; p < TemplateCandidateParts::kParts; p += worker_count_) {
      for (std::uint32_t i = inputs.part_starts[p]; i < inputs.part_starts[p + 1]; ++i) {
        auto& [key, elements] = inputs.candidates[i];
        file_candidate_list(candidates_.parts[p], key, elements);
      }
    }
  } catch (...) {
    // Out of memory: the file's candidates of this worker's parts stay out; the steps after it
    // apply.
  }
}

void DeferredTemplateFiler::run(Worker& worker, DeferredTemplateFiler* filer, std::size_t index) {
  std::vector<std::shared_ptr<Step>> taken;
  std::unique_lock lock(worker.mutex);
  for (;;) {
    worker.queued.wait(lock, [&worker] { return worker.closing || worker.next < worker.queue.size(); });
    if (worker.closing) return;  // the queue is the closer's
    const std::size_t end = std::min(worker.queue.size(), worker.next + kTake);
    taken.assign(std::make_move_iterator(worker.queue.begin() + static_cast<std::ptrdiff_t>(worker.next)),
                 std::make_move_iterator(worker.queue.begin() + static_cast<std::ptrdiff_t>(end)));
    worker.next = end;
    if (end == worker.queue.size()) {
      worker.queue.clear();
      worker.next = 0;
    }
    worker.busy = true;
    lock.unlock();
    for (const std::shared_ptr<Step>& step : taken) filer->apply(*step, index);
    // The last worker through a step frees the file's inputs.
    taken.clear();
    lock.lock();
    worker.busy = false;
    worker.idle.notify_all();
  }
}

void DeferredTemplateFiler::close(bool apply_rest) noexcept {
  if (closed_) return;
  closed_ = true;
  std::array<std::vector<std::shared_ptr<Step>>, TemplateCandidateParts::kParts> taken;
  for (std::size_t w = 0; w < worker_count_; ++w) {
    Worker& worker = *workers_[w];
    std::unique_lock lock(worker.mutex);
    std::swap(taken[w], worker.queue);
    taken[w].erase(taken[w].begin(), taken[w].begin() + static_cast<std::ptrdiff_t>(worker.next));
    worker.next = 0;
    worker.closing = true;
    worker.queued.notify_one();
    worker.idle.wait(lock, [&worker] { return !worker.busy; });
  }
  for (std::size_t w = 0; w < worker_count_; ++w) {
    try {
      if (threads_[w].joinable()) threads_[w].detach();
    } catch (const std::system_error&) {
      // Not joinable after all: nothing runs on it.
    }
  }
  if (apply_rest) {
    // Each worker's parts take the steps its thread did not start, then the ones never handed
    // over, in order.
    const auto apply_all = [&](std::size_t w) {
      for (const std::shared_ptr<Step>& step : taken[w]) apply(*step, w);
      for (const std::shared_ptr<Step>& step : waiting_) apply(*step, w);
    };
    try {
      support::parallel_for(std::size_t{0}, worker_count_, apply_all);
    } catch (...) {
      // No task could be started (no memory): the steps not applied are lost, as a failed
      // step's are.
    }
  }
  waiting_.clear();
}

void DeferredTemplateFiler::apply_retractions(std::size_t p) noexcept {
  TemplateCandidateMap& part = candidates_.parts[p];
  for (const auto& [key, files] : retracted_[p]) {
    const auto listed = part.find(key);
    if (listed == part.end()) continue;
    std::vector<TemplateCandidate>& list = listed->second;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto retracted = files.find(list[i].file);
      if (retracted != files.end() && i < retracted->second) continue;
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
    list.resize(kept);
    if (list.empty()) part.erase(listed);
  }
  retracted_[p] = Retractions();
}

TemplateCandidateParts DeferredTemplateFiler::finish() noexcept {
  close(true);
  try {
    support::parallel_for(std::size_t{0}, TemplateCandidateParts::kParts, [this](std::size_t p) { apply_retractions(p); });
  } catch (...) {
    // No task could be started (no memory): the parts take their retractions here.
    for (std::size_t p = 0; p < TemplateCandidateParts::kParts; ++p) apply_retractions(p);
  }
  return std::move(candidates_);
}

}  // namespace qelvok::info
