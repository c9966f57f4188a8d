#include "lsp/scan/named_task.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "profiling/log.hpp"
#include "rules/text_escape.hpp"

namespace qelvok::lsp::scan {

namespace {

// Task numbers for the error texts: unique per named task in the process.
std::atomic<std::uint64_t> next_task_id{1};

// How the work ended when it threw: with a text, or with something that carries none.
struct Failure {
  std::optional<std::string> message;
  bool textless = false;
};

rt::Task<void> guarded(rt::Task<void> work, std::shared_ptr<Failure> failure) {
  try {
    co_await std::move(work);
  } catch (const boost::system::system_error& e) {
    // An abort of the task surfaces here; the runtime tells it apart from a failure.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    failure->message = e.what();
  } catch (const std::exception& e) {
    failure->message = e.what();
  } catch (...) {
    failure->textless = true;
  }
}

}  // namespace

rt::Task<bool> run_named_task(std::string_view name, rt::Task<void> work) {
  const std::uint64_t id = next_task_id.fetch_add(1, std::memory_order_relaxed);
  auto failure = std::make_shared<Failure>();
  auto handle = rt::spawn(guarded(std::move(work), failure));
  auto join = handle.join();
  const auto outcome = co_await std::move(join);
  std::string error;
  if (!outcome.ok()) {
    // A failure the guard did not see (the runtime's own) counts as a panic with its text.
    if (outcome.error().is_aborted()) {
      error = fmt::format("task {} was cancelled", id);
    } else {
      std::string quoted;
      rules::write_quoted_text(quoted, outcome.error().message());
      error = fmt::format("task {} panicked with message {}", id, quoted);
    }
  } else if (failure->message) {
    std::string quoted;
    rules::write_quoted_text(quoted, *failure->message);
    error = fmt::format("task {} panicked with message {}", id, quoted);
  } else if (failure->textless) {
    error = fmt::format("task {} panicked", id);
  } else {
    co_return false;
  }
  QELVOK_ERROR("qelvok_lsp::scan", fmt::format("{} panicked: {}", name, error));
  co_return true;
}

}  // namespace qelvok::lsp::scan
