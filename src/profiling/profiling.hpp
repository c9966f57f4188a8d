// Logging set-up and profiling: installing the logger from the environment, the profiling
// switch, the in-memory profiling log and resident-memory samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiling/log.hpp"

namespace qelvok::profiling {

// Environment variable holding the filter directives.
inline constexpr const char* kFilterVariable = "QELVOK_LOG";
// Environment variable of the profiling switch.
inline constexpr const char* kProfileVariable = "QELVOK_PROFILE";

// What init_logging did.
enum class InitOutcome {
  NotInstalled,      // neither variable set: every event is dropped
  Stderr,            // lines go to standard error
  ProfileLog,        // lines go only to the in-memory profiling log
  AlreadyInstalled,  // a logger was installed before; it stays
};

// Installs logging from QELVOK_LOG and QELVOK_PROFILE, once per process, before other threads
// exist. Nothing is installed when neither is set.
void init_logging();

// The same decision from given values (absent = unset). `err` replaces standard error.
InitOutcome init_logging_from(std::optional<std::string_view> filter_var, std::optional<std::string_view> profile_var,
                              std::FILE* err = stderr);

// True when the value turns profiling on: exactly "1", "on", "yes" or "true".
bool profile_switch_on(std::optional<std::string_view> value);

// The profiling switch, read from the environment at every call.
bool enabled();

// Resident memory of this process from /proc/self/status, in bytes.
std::optional<std::uint64_t> read_rss_bytes();
// The VmRSS line of a status text, in bytes.
std::optional<std::uint64_t> parse_vmrss(std::string_view status_text);

// With profiling on: an info event "rss sample" (target "qelvok::profile") with `phase` and `rss`.
void rss_sample(std::string_view label);
// The event rss_sample writes for a reading (or none).
void log_rss_sample(std::string_view label, std::optional<std::uint64_t> rss_bytes);

// The bytes given to the profiling log: the newest 4 MiB, oldest dropped first.
class ProfileLog {
 public:
  static constexpr std::size_t kCapacity = 4'194'304;

  explicit ProfileLog(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // The process-wide log, never freed.
  static ProfileLog& instance();

  // Appends and reports every byte as written (dropped when the log is broken).
  std::size_t write(std::string_view bytes);
  // The retained bytes, oldest first (raw, not repaired); empty when broken.
  std::string snapshot_bytes() const;
  // The retained text with invalid UTF-8 replaced by U+FFFD; empty when broken.
  std::string snapshot() const;
  std::size_t size() const;
  bool broken() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::vector<char> ring_;  // grows up to capacity_, then wraps
  std::size_t head_ = 0;    // index of the oldest byte
  std::size_t len_ = 0;
  bool broken_ = false;
};

// The process-wide profiling log as text ("exportProfilingLog").
std::string take_log_snapshot();

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

namespace detail {
// Removes the installed logger so that a test can install another. Tests only.
void uninstall_logging_for_tests();
}  // namespace detail

}  // namespace qelvok::profiling
