#include "info/template_filer.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace qelvok::info {

namespace {

void append_candidate_list(std::vector<TemplateCandidate>& list, std::vector<TemplateCandidate>& elements) {
  if (list.empty()) {
    list = std::move(elements);
  } else {
    list.insert(list.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  }
}

void retract_file_candidates(TemplateCandidateMap& candidates, const TemplateKey& key, std::string_view file) {
  const auto listed = candidates.find(key);
  if (listed == candidates.end()) return;
  std::erase_if(listed->second, [&](const TemplateCandidate& c) { return c.file.view() == file; });
  if (listed->second.empty()) candidates.erase(listed);
}

}  // namespace

std::vector<TemplateKey> candidate_keys_of(const FileTemplateData& inputs) {
  std::vector<TemplateKey> keys;
  keys.reserve(inputs.candidates.size());
  for (const auto& [key, elements] : inputs.candidates) keys.push_back(key);
  return keys;
}

const std::vector<TemplateKey>& TemplateCandidates::add(FileTemplateData& inputs) {
  std::vector<TemplateKey> filed = candidate_keys_of(inputs);
  for (auto& [key, elements] : inputs.candidates) append_candidate_list(candidates[key], elements);
  return keys.insert_or_assign(inputs.file, std::move(filed)).first->second;
}

void TemplateCandidates::remove(std::string_view file) {
  const auto found = keys.find(file);
  if (found == keys.end()) return;
  const std::vector<TemplateKey> list = std::move(found->second);
  keys.erase(found);
  for (const TemplateKey& key : list) retract_file_candidates(candidates, key, file);
}

std::size_t DeferredTemplateFiler::part_of(const TemplateKey& key) noexcept {
  return static_cast<std::size_t>(((static_cast<std::uint64_t>(key.hash) * 0x9E3779B97F4A7C15ull) >> 32) % kParts);
}

DeferredTemplateFiler::DeferredTemplateFiler(TemplateCandidateMap& filed) {
  try {
    for (std::size_t p = 0; p < kParts; ++p) parts_[p].thread = std::thread([this, p] { run(p); });
    // Taken only once every thread runs: when one cannot start, the caller still holds them.
    for (auto& [key, list] : filed) parts_[part_of(key)].candidates.emplace(key, std::move(list));
  } catch (...) {
    stop();
    throw;
  }
  filed = {};
}

DeferredTemplateFiler::~DeferredTemplateFiler() { stop(); }

void DeferredTemplateFiler::push(std::shared_ptr<Step> step) {
  waiting_.push_back(std::move(step));
  if (waiting_.size() >= kHandOver) hand_over();
}

void DeferredTemplateFiler::hand_over() {
  if (waiting_.empty()) return;
  // Each part takes every step. A part that cannot take them (no memory) leaves them out, as a
  // failed step leaves that part's candidates out; they are never handed over twice.
  try {
    for (Part& part : parts_) {
      bool was_empty = false;
      {
        std::lock_guard lock(part.mutex);
        was_empty = part.queue.empty();
        part.queue.insert(part.queue.end(), waiting_.begin(), waiting_.end());
      }
      if (was_empty) part.queued.notify_one();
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

void DeferredTemplateFiler::run(std::size_t index) {
  Part& part = parts_[index];
  std::vector<std::shared_ptr<Step>> taken;
  for (;;) {
    {
      std::unique_lock lock(part.mutex);
      part.queued.wait(lock, [&part] { return part.closing || !part.queue.empty(); });
      if (part.queue.empty()) return;  // closing, and every step applied
      std::swap(taken, part.queue);
    }
    for (const std::shared_ptr<Step>& step : taken) {
      try {
        if (step->retraction) {
          for (const TemplateKey& key : step->keys)
            if (part_of(key) == index) retract_file_candidates(part.candidates, key, step->inputs.file.view());
        } else {
          for (auto& [key, elements] : step->inputs.candidates)
            if (part_of(key) == index) append_candidate_list(part.candidates[key], elements);
        }
      } catch (...) {
        // Out of memory: the file's candidates of this part stay out; the steps after it apply.
      }
    }
    // The last part through a step frees the file's inputs.
    taken.clear();
  }
}

void DeferredTemplateFiler::stop() noexcept {
  try {
    hand_over();
  } catch (...) {
    // Out of memory: the steps not yet handed over are lost, as a failed step's are.
  }
  waiting_.clear();
  for (Part& part : parts_) {
    {
      std::lock_guard lock(part.mutex);
      part.closing = true;
    }
    part.queued.notify_one();
  }
  for (Part& part : parts_) {
    if (!part.thread.joinable()) continue;
    try {
      part.thread.join();
    } catch (const std::system_error&) {
      // Not joinable after all: nothing runs on it.
    }
  }
}

TemplateCandidateMap DeferredTemplateFiler::finish() {
  stop();
  std::size_t total = 0;
  for (const Part& part : parts_) total += part.candidates.size();
  TemplateCandidateMap whole = std::move(parts_[0].candidates);
  whole.reserve(total);
  for (std::size_t p = 1; p < kParts; ++p) {
    for (auto& [key, list] : parts_[p].candidates) whole.emplace(key, std::move(list));
    parts_[p].candidates = {};
  }
  return whole;
}

}  // namespace qelvok::info
