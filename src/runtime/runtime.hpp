// The async runtime layer: tasks, timers, channels and asynchronous locks over Boost.Asio
// coroutines. Include this header; the others are its parts.
//
// Habits that keep tasks sound:
// - Spawn a lambda itself, not its call: `rt::spawn([x]() -> rt::Task<void> { ... })`. The
//   captures of `rt::spawn([x]() -> rt::Task<void> { ... }())` die with the lambda, before the
//   task runs. Plain coroutine functions take their arguments by value into their frame.
// - Every co_await is a suspension point where an abort can land (it arrives as a
//   boost::system::system_error with operation_aborted; do not swallow it).
// - An object whose member coroutine is awaited (a receiver, a watch receiver) must outlive the
//   await; locks, semaphores and one-shot/mpsc ends hold their shared state themselves.
// - Task-local values travel in a TaskContext (or plain parameters), never thread-locals: a task
//   may resume on another worker thread.
#pragma once

#include "runtime/core.hpp"
#include "runtime/task.hpp"
#include "runtime/sync.hpp"
#include "runtime/channel.hpp"
