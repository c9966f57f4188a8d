// Structured logging: events (level, target, message, fields) and spans that report their busy
// and idle time when they close. Light on purpose: engine components include it, so it pulls in
// neither Asio nor spdlog. Until logging is installed every event is dropped at the first level
// test; guard costly arguments with the QELVOK_* macros or `is_enabled`.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qelvok::profiling {

// Severity, most severe first; a filter level lets through itself and everything more severe.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A level or "off" (nothing passes).
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// A named value attached to an event or span. Texts are written as they are; numbers in their
// shortest form.
class FieldValue {
 public:
  using Variant = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

  FieldValue(bool v) : v_(v) {}  // NOLINT
  template <class I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>, int> = 0>
  FieldValue(I v) : v_(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <class I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>, int> = 0>
  FieldValue(I v) : v_(static_cast<std::uint64_t>(v)) {}      // NOLINT
  FieldValue(double v) : v_(v) {}                             // NOLINT
  FieldValue(float v) : v_(static_cast<double>(v)) {}         // NOLINT
  FieldValue(std::string v) : v_(std::move(v)) {}             // NOLINT
  FieldValue(std::string_view v) : v_(std::string(v)) {}      // NOLINT
  FieldValue(const char* v) : v_(std::string(v ? v : "")) {}  // NOLINT

  const Variant& get() const { return v_; }
  // The value as it appears in a log line.
  std::string to_string() const;

 private:
  Variant v_;
};

struct Field {
  std::string_view name;
  FieldValue value;
};

// What a span must be for a span directive to apply: its name (empty: any name) and fields, each
// present on the span and, when a value is given, written as that value.
struct FieldMatch {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const FieldMatch&, const FieldMatch&) = default;
};

struct SpanSelector {
  std::string name;
  std::vector<FieldMatch> fields;
  friend bool operator==(const SpanSelector&, const SpanSelector&) = default;
};

// One `target=level` directive; an empty target is the default directive (a bare level). With a
// span selector (`target[span{field=value}]=level`) the target selects spans, not events.
struct Directive {
  std::string target;
  LevelFilter level;
  std::optional<SpanSelector> span;
  friend bool operator==(const Directive&, const Directive&) = default;
};

// A level filter built from comma-separated directives ("info", "qelvok_lsp=debug,warn",
// "qelvok_lsp::validate=trace"). For an event, the directive with the longest target that is a
// prefix of the event's target decides; without one, the default directive does; without a
// default, the event is dropped. A set but empty text, or one with no valid directive, keeps
// errors only.
//
// Span directives name a span: `[parse]=debug`, `qelvok_lsp[parse{file=a.txt}]=trace`,
// `[{trigger=didOpen}]=debug`. A span whose target starts with the directive's target, whose name
// is the one named (when one is) and which has every field named (with the value given, when one
// is) lets through every event inside it, of any target, at the directive's level and above:
// events written on a thread while that span, or a span opened inside it, is entered there. Such
// events pass when either the plain directives or a span directive lets them through.
class Filter {
 public:
  Filter() = default;
  // Directives that cannot be parsed are skipped; each adds a warning text to `warnings`.
  static Filter parse(std::string_view directives, std::vector<std::string>* warnings = nullptr);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level of the span directives that select a span of that target, name and
  // fields; Off when none does.
  LevelFilter span_level(std::string_view target, std::string_view name, std::initializer_list<Field> fields) const;
  bool has_span_directives() const { return !span_directives_.empty(); }
  // The most verbose level any directive lets through (the cheap first test).
  LevelFilter max_level() const;
  const std::vector<Directive>& directives() const { return directives_; }
  const std::vector<Directive>& span_directives() const { return span_directives_; }

 private:
  std::vector<Directive> directives_;       // longest target first; the default (empty) last
  std::vector<Directive> span_directives_;  // in the order written
};

// True when an event at `level` from `target` would be written. Cheap when logging is not
// installed or the level is filtered out everywhere.
bool is_enabled(Level level, std::string_view target) noexcept;

// Writes one event (checks the filter itself).
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (is_enabled(Level::Error, target)) event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (is_enabled(Level::Warn, target)) event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (is_enabled(Level::Info, target)) event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (is_enabled(Level::Debug, target)) event(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (is_enabled(Level::Trace, target)) event(Level::Trace, target, message, fields);
}

// A named section of work. Time spent entered counts as busy, the rest of its life as idle; when
// it closes (is destroyed) it writes a "close" event with `time.busy` and `time.idle`. Events
// written on a thread while a span is entered there show the span's name and fields before their
// target. Enter only around synchronous code: never hold an `Entered` across a co_await.
class Span {
 public:
  struct Impl;

  Span() = default;  // a disabled span
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});
  Span(Span&&) noexcept;
  Span& operator=(Span&&) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  class Entered {
   public:
    Entered(Entered&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
    Entered& operator=(Entered&&) = delete;
    Entered(const Entered&) = delete;
    ~Entered();

   private:
    friend class Span;
    explicit Entered(Impl* impl) : impl_(impl) {}
    Impl* impl_;
  };

  // Marks the span entered on this thread until the guard goes.
  [[nodiscard]] Entered enter();
  bool is_enabled() const { return impl_ != nullptr; }
  // Closes now (writes the close event) instead of at destruction.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qelvok::profiling

// Events whose arguments are evaluated only when the event passes the filter. Fields are
// `{"name", value}` pairs: QELVOK_INFO("qelvok_lsp::validate", "validated", {"file", path}).
#define QELVOK_EVENT(level, target, message, ...)                              \
  do {                                                                         \
    if (::qelvok::profiling::is_enabled((level), (target)))                    \
      ::qelvok::profiling::event((level), (target), (message), {__VA_ARGS__}); \
  } while (false)
#define QELVOK_ERROR(target, message, ...) \
  QELVOK_EVENT(::qelvok::profiling::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QELVOK_WARN(target, message, ...) \
  QELVOK_EVENT(::qelvok::profiling::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QELVOK_INFO(target, message, ...) \
  QELVOK_EVENT(::qelvok::profiling::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QELVOK_DEBUG(target, message, ...) \
  QELVOK_EVENT(::qelvok::profiling::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QELVOK_TRACE(target, message, ...) \
  QELVOK_EVENT(::qelvok::profiling::Level::Trace, target, message __VA_OPT__(, ) __VA_ARGS__)
