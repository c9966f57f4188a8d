/*
 * Picks a filter and a sink from two text settings, keeps recent log lines in memory, and samples
 * resident memory. With profiling on, formatted lines go from the installed sink into one
 * process-wide ring buffer and come back out as a snapshot with its UTF-8 repaired; otherwise they
 * go to the given stream. A memory sample is an ordinary event, so it reaches whichever sink was
 * installed and is dropped when the filter stops info. Set-up installs at most one logger, and a
 * later attempt leaves the first in place.
 */
#include "profiling/profiling.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "profiling/sink.hpp"
#include "support/environment.hpp"

namespace qelvok::profiling {

namespace {

// Writes formatted lines, without colours, into the process-wide profiling log.
class ProfileLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // The base class calls this with the sink's own mutex held. ProfileLog locks again because
  // snapshots reach it without passing through the sink.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    ProfileLog::instance().write(std::string_view(buf.data(), buf.size()));
  }
  // Nothing is pending here: sink_it_ has already stored the bytes.
  void flush_() override {}
};

}  // namespace

// ---- set-up ---------------------------------------------------------------------------------

bool profile_switch_on(std::optional<std::string_view> value) {
  if (!value) return false;
  return *value == "1" || *value == "on" || *value == "yes" || *value == "true";
}

bool enabled() { return profile_switch_on(support::env_text(kProfileVariable)); }

InitOutcome init_logging_from(std::optional<std::string_view> filter_var, std::optional<std::string_view> profile_var,
                              std::FILE* err) {
  const bool profiling = profile_switch_on(profile_var);
  // A profile value that is set but not an "on" word, such as "0", counts as unset, so without a
  // filter nothing is installed.
  if (!filter_var && !profiling) return InitOutcome::NotInstalled;
  Filter filter;
  // A filter that is set but empty takes this branch and not the "info" default, so it keeps
  // errors only.
  if (filter_var) {
    std::vector<std::string> warnings;
    filter = Filter::parse(*filter_var, &warnings);
    for (const auto& w : warnings) std::fprintf(err, "warning: %s\n", w.c_str());
  } else {
    filter = Filter::parse("info");
  }
  std::shared_ptr<spdlog::sinks::sink> sink;
  // Profiling takes precedence over the stream: lines go to one sink, not both.
  if (profiling) {
    sink = std::make_shared<ProfileLogSink>();
  } else {
    sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
        err, spdlog::color_mode::automatic);
  }
  // On refusal the new filter and sink are discarded, but parse warnings have already been
  // printed.
  if (!detail::install(std::move(filter), std::move(sink))) return InitOutcome::AlreadyInstalled;
  return profiling ? InitOutcome::ProfileLog : InitOutcome::Stderr;
}

void init_logging() { (void)init_logging_from(support::env_text(kFilterVariable), support::env_text(kProfileVariable), stderr); }

// ---- resident memory --------------------------------------------------------------------------

std::optional<std::uint64_t> parse_vmrss(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first matching line decides: if its number is bad the result is none, and later lines
    // are not tried. For "VmRSS:  1234 kB" the piece is "1234" and the result 1234 * 1024 =
    // 1263616.
    if (line.substr(0, 6) != "VmRSS:") continue;
    std::string_view rest = line.substr(6);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0;
    while (b < rest.size() && is_space(rest[b])) ++b;
    std::size_t e = b;
    while (e < rest.size() && !is_space(rest[e])) ++e;
    std::string_view piece = rest.substr(b, e - b);
    // from_chars accepts no plus sign, so one is removed here; a second sign, as in "++5" or
    // "+-5", is refused below.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), kib);
    // from_chars stops at the first non-digit, so the end test is what refuses "12kB".
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    // Tested before multiplying, because unsigned overflow would wrap silently to a small figure.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_rss_bytes() {
  std::ifstream in("/proc/self/status", std::ios::binary);
  if (!in) return std::nullopt;
  // Files under /proc report no useful size, so the text is read until the stream ends.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_vmrss(text);
}

void log_rss_sample(std::string_view label, std::optional<std::uint64_t> rss_bytes) {
  constexpr std::string_view target = "qelvok::profile";
  if (!is_enabled(Level::Info, target)) return;
  if (rss_bytes) {
    std::string mib = fmt::format("{:.1f} MiB", static_cast<double>(*rss_bytes) / 1048576.0);
    event(Level::Info, target, "rss sample", {{"phase", label}, {"rss", mib}});
  } else {
    event(Level::Info, target, "rss sample (unavailable on this platform)", {{"phase", label}});
  }
}

void rss_sample(std::string_view label) {
  // The switch alone is not enough: the event still has to pass the installed filter.
  if (!enabled()) return;
  log_rss_sample(label, read_rss_bytes());
}

// ---- profiling log ----------------------------------------------------------------------------

ProfileLog& ProfileLog::instance() {
  static auto* log = new ProfileLog();  // never freed: writers may run until the process ends
  return *log;
}

std::size_t ProfileLog::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // The full size is returned even when nothing is kept, so a caller never sees a short write.
  if (broken_ || bytes.empty() || capacity_ == 0) return bytes.size();
  try {
    const char* data = bytes.data();
    std::size_t n = bytes.size();
    // Input that fills the whole buffer replaces it, keeping only its end: with capacity 8 and 10
    // bytes, the first 2 are skipped.
    if (n >= capacity_) {
      ring_.assign(data + (n - capacity_), data + n);
      head_ = 0;
      len_ = capacity_;
      return bytes.size();
    }
    // Growth at least doubles, up to the capacity: size 4 holding 3 bytes and given 3 more becomes
    // max(6, 8) = 8. The copy also straightens the ring, so the oldest byte moves to index 0. An
    // empty ring has len_ 0, so the modulo by its size is not reached.
    if (len_ + n > ring_.size() && ring_.size() < capacity_) {
      std::size_t new_size = std::min(capacity_, std::max(len_ + n, ring_.size() * 2));
      std::vector<char> grown(new_size);
      std::size_t sz = ring_.size();
      for (std::size_t i = 0; i < len_; ++i) grown[i] = ring_[(head_ + i) % sz];
      ring_ = std::move(grown);
      head_ = 0;
    }
    std::size_t sz = ring_.size();
    // After the growth step this holds only at full capacity. Since n is below the capacity, the
    // drop is smaller than len_ and the subtraction cannot underflow.
    if (len_ + n > sz) {  // full: the oldest bytes go
      std::size_t drop = len_ + n - sz;
      head_ = (head_ + drop) % sz;
      len_ -= drop;
    }
    // The input may wrap past the end: with size 8, head 2 and length 4, tail is 6, so 4 new bytes
    // go as 2 at the end and 2 at the start.
    std::size_t tail = (head_ + len_) % sz;
    std::size_t first = std::min(n, sz - tail);
    std::memcpy(ring_.data() + tail, data, first);
    std::memcpy(ring_.data(), data + first, n - first);
    len_ += n;
  } catch (...) {
    broken_ = true;  // a write that failed halfway leaves the log unusable
  }
  return bytes.size();
}

std::string ProfileLog::snapshot_bytes() const {
  std::lock_guard lock(mutex_);
  if (broken_) return {};
  std::string out;
  out.resize(len_);
  std::size_t sz = ring_.size();
  std::size_t first = std::min(len_, sz - head_);
  // With size 8, head 6 and length 5, 2 bytes come from the end and 3 from the start. The test
  // avoids copying from a ring that has no storage yet.
  if (len_ != 0) {
    std::memcpy(out.data(), ring_.data() + head_, first);
    std::memcpy(out.data() + first, ring_.data(), len_ - first);
  }
  return out;
}

// The ring drops bytes, not characters, so the oldest character may be cut; its leftover bytes
// become U+FFFD here. The repair runs after the lock is released.
std::string ProfileLog::snapshot() const { return utf8_lossy(snapshot_bytes()); }

std::size_t ProfileLog::size() const {
  std::lock_guard lock(mutex_);
  return broken_ ? 0 : len_;
}

bool ProfileLog::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

std::string take_log_snapshot() { return ProfileLog::instance().snapshot(); }

// ---- UTF-8 repair -----------------------------------------------------------------------------

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Narrowing the second byte refuses overlong forms (E0, F0), surrogates (ED) and code points
    // above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      unsigned char b = p[i + j];
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out.append(kReplacement);  // the longest valid prefix becomes one replacement character
      // For E2 82 41 the loop stops at j = 2: two bytes become one replacement and the 41 is read
      // again as "A". j is at least 1, so the scan always advances.
      i += j;
    }
  }
  return out;
}

}  // namespace qelvok::profiling
