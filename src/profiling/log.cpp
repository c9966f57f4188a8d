/*
 * Filters log events and timed spans by textual directives and writes those that pass through one
 * spdlog logger. An event is tested against a global maximum level, then the target directives,
 * then the scope levels of the spans entered on the thread. A span adds its context to the events
 * inside it and writes a line with its busy and idle time when it closes. Filter and logger are
 * published together through an atomic pointer, so the filter test needs no lock; until install
 * has run, events are dropped.
 */
#include "profiling/log.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include "profiling/profiling.hpp"
#include "profiling/sink.hpp"
#include "support/text.hpp"
#include "support/thread_context.hpp"

namespace qelvok::profiling {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  // Text of nothing but blanks must stop here, as substr would throw on a start of npos.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// None means "not a level", which Filter::parse uses to tell a bare `info` (the default level)
// from a bare `net` (a target).
std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  const std::string lower = support::ascii_lower(text);
  if (lower == "off" || lower == "0") return LevelFilter::Off;
  if (lower == "error" || lower == "1") return LevelFilter::Error;
  if (lower == "warn" || lower == "2") return LevelFilter::Warn;
  if (lower == "info" || lower == "3") return LevelFilter::Info;
  if (lower == "debug" || lower == "4") return LevelFilter::Debug;
  if (lower == "trace" || lower == "5") return LevelFilter::Trace;
  return std::nullopt;
}

// Also used for span and field names. It refuses the characters that carry meaning in the
// directive syntax, and blanks.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::none_of(t.begin(), t.end(), [](char c) {
    return c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ' ' || c == '\t';
  });
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// ---- the installed logger -------------------------------------------------------------------

struct Dispatch {
  // Both members are set before the Dispatch is published and are only read afterwards, so threads
  // share it without a lock.
  Filter filter;
  std::shared_ptr<spdlog::logger> logger;
};

std::atomic<std::uint8_t> g_max_level{0};  // LevelFilter::Off until installed
// Does not own its target; retired() does.
std::atomic<Dispatch*> g_dispatch{nullptr};
// Serialises installing and uninstalling only; writing a line does not take it.
std::mutex g_install_mutex;
// Loggers replaced by tests stay alive: a thread may still be writing through one.
std::vector<std::unique_ptr<Dispatch>>& retired() {
  // The list is allocated once and never destroyed, so a Dispatch stays usable even while static
  // objects are being torn down at exit.
  static auto* list = new std::vector<std::unique_ptr<Dispatch>>();
  return *list;
}

void write_line(Level level, std::string_view line) {
  // Pairs with the release store in install, so the filter and logger behind the pointer are seen
  // fully built.
  Dispatch* d = g_dispatch.load(std::memory_order_acquire);
  if (d == nullptr) return;
  try {
    // The line is passed as an argument, not as the format string, because it may contain braces,
    // as in the span context `outer{a=1}`.
    d->logger->log(to_spdlog(level), "{}", line);
  } catch (...) {
    // A failing writer never takes the caller down.
  }
}

// ---- span context of the current thread -----------------------------------------------------

// The spans entered on this thread, innermost last. They live in the thread's context, which the
// data-parallel helpers carry into the bodies they run on other threads.
std::vector<const void*>& entered_spans() noexcept { return support::thread_context(); }
// The thread context holds untyped pointers. Span::enter pushes Impl pointers, so this cast
// restores their type.
const Span::Impl* as_span(const void* entry) { return static_cast<const Span::Impl*>(entry); }

void append_fields(std::string& out, std::initializer_list<Field> fields) {
  for (const auto& f : fields) {
    // No space goes at the start or right after an opening brace, which gives `a=1 b=2`.
    if (!out.empty() && out.back() != '{') out.push_back(' ');
    out.append(f.name);
    out.push_back('=');
    out.append(f.value.to_string());
  }
}

// 1.23ms, 45.6µs, 789ns: three significant digits at most.
std::string timing(std::chrono::nanoseconds d) {
  // For 1234567 ns the loop divides twice, to 1234.567 and then 1.234567, and prints "1.23ms".
  double t = static_cast<double>(d.count());
  for (const char* unit : {"ns", "µs", "ms", "s"}) {
    if (t < 10.0) return fmt::format("{:.2f}{}", t, unit);
    if (t < 100.0) return fmt::format("{:.1f}{}", t, unit);
    if (t < 1000.0) return fmt::format("{:.0f}{}", t, unit);
    t /= 1000.0;
  }
  // The loop has divided once more after trying seconds, so this undoes it: 1500 s arrives as 1.5
  // and prints "1500s".
  return fmt::format("{:.0f}s", t * 1000.0);
}

}  // namespace

// Lives on the heap so that its address stays the same when the Span is moved; the thread context
// and the Entered guards point to it. The mutex guards busy, entered_at and depth, which several
// threads may change. The other members are set by the constructor and then only read.
struct Span::Impl {
  Level level;
  std::string target;
  std::string context;  // enclosing spans, then this one: "outer{a=1}:inner"
  std::chrono::steady_clock::time_point created;
  std::mutex mutex;
  // Sums the finished stretches during which at least one entry was open.
  std::chrono::nanoseconds busy{0};
  std::chrono::steady_clock::time_point entered_at;
  // Counts open entries over all threads, so overlapping ones are not added up: one thread inside
  // from 0 to 10 ms and another from 5 to 15 ms make 15 ms of busy time, not 20.
  int depth = 0;
  // Events inside this span at this level or above pass whatever their target (span directives).
  LevelFilter scope = LevelFilter::Off;
  // Whether the filter lets the span itself through, so that its close event is written.
  bool shown = false;
};

namespace {

// The most verbose scope level of the spans entered on this thread.
LevelFilter entered_scope() {
  // Starts at 0, which is Off, so a thread with no entered span widens nothing.
  std::uint8_t m = 0;
  for (const void* span : entered_spans()) m = std::max(m, static_cast<std::uint8_t>(as_span(span)->scope));
  return static_cast<LevelFilter>(m);
}

}  // namespace

namespace {

std::string format_event(Level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
                         const Span::Impl* context) {
  std::string line;
  line.reserve(64 + message.size());
  const auto& entered = entered_spans();
  // Events pass no context and take the innermost entered span. A closing span passes itself,
  // since it has normally been left by then and is no longer in the list.
  const Span::Impl* top = context != nullptr ? context : (entered.empty() ? nullptr : as_span(entered.back()));
  if (top != nullptr) {
    line.append(top->context);
    line.append(": ");
  }
  line.append(target);
  line.append(": ");
  line.append(message);
  // Built apart from the line so that append_fields starts on an empty string and the separating
  // space is added only when there is a message before the fields.
  std::string rest;
  append_fields(rest, fields);
  if (!rest.empty()) {
    if (!message.empty()) line.push_back(' ');
    line.append(rest);
  }
  return line;
}

}  // namespace

// ---- fields -------------------------------------------------------------------------------------

std::string FieldValue::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          std::array<char, 64> buf{};
          auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
          std::string s(buf.data(), ec == std::errc() ? end : buf.data());
          // Keeps a double recognisable as one: 2.0 is converted to "2" and becomes "2.0", while
          // "0.5", "1e+20", "nan" and "inf" already contain one of these characters. Field values
          // in span selectors are compared with this text.
          if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
          return s;
        } else {
          return std::to_string(v);
        }
      },
      v_);
}

// ---- filter -------------------------------------------------------------------------------------

namespace {

// The directive texts of a comma-separated list. A comma ends its directive, except inside the
// field list of a span selector (`[name{a=1,b=2}]`): there it belongs to the selector when the
// list's closing '}' comes before any other bracket. A directive with an unclosed bracket thus
// ends at its comma, and the directives after it still count.
std::vector<std::string_view> split_directives(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::vector<char> open;  // the brackets open at this point, innermost last
  std::size_t start = 0;
  // Runs one step past the end with an imaginary comma, which flushes the last directive.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
    } else if (c == ',') {
      // For `[s{a=1,b=2}],info` the first comma sits inside '{' and the next bracket is '}', so it
      // is kept; the second finds no bracket open and cuts. In `[s{a=1,net=debug` no bracket
      // follows the comma, so `net=debug` becomes a directive of its own.
      const std::size_t next_bracket = i < text.size() ? text.find_first_of("[]{}", i) : std::string_view::npos;
      const bool in_field_list = !open.empty() && open.back() == '{' && next_bracket != std::string_view::npos &&
                                 text[next_bracket] == '}';
      if (in_field_list) continue;
      // Brackets left open by a malformed directive must not affect the next one.
      open.clear();
      pieces.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return pieces;
}

// The first '=' outside a span selector, or npos.
std::size_t level_separator(std::string_view piece) {
  int depth = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '[' || c == '{') ++depth;
    // The depth stops at zero, so a stray closing bracket cannot hide a later '='.
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == '=' && depth == 0) return i;
  }
  return std::string_view::npos;
}

std::string_view unquote(std::string_view value) {
  // The size test keeps a lone quote, which is both front and back, from being stripped as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// `name{field=value,...}` (the text between '[' and ']'), or none when it is malformed or names
// neither a span nor a field.
std::optional<SpanSelector> parse_span_selector(std::string_view text) {
  SpanSelector selector;
  const std::size_t brace = text.find('{');
  selector.name = std::string(trim(text.substr(0, brace)));
  if (!selector.name.empty() && !valid_target(selector.name)) return std::nullopt;
  if (brace == std::string_view::npos) {
    if (selector.name.empty()) return std::nullopt;
    return selector;
  }
  // A brace was found, so the text is not empty. Ending in '}' also means it has at least brace +
  // 2 characters, which keeps the length below from wrapping.
  if (text.back() != '}') return std::nullopt;
  const std::string_view fields = text.substr(brace + 1, text.size() - brace - 2);
  std::size_t pos = 0;
  // With <= the loop also handles an empty field after the last comma. Both `{}` and `{a=1,}`
  // therefore reach the name check with an empty name and are refused.
  while (pos <= fields.size()) {
    const std::size_t comma = std::min(fields.find(',', pos), fields.size());
    const std::string_view field = trim(fields.substr(pos, comma - pos));
    pos = comma + 1;
    const std::size_t eq = field.find('=');
    // Without '=' the name is the whole field and the value stays unset, which matches any value
    // of that field.
    FieldMatch match{std::string(trim(field.substr(0, eq))), std::nullopt};
    if (!valid_target(match.name)) return std::nullopt;
    if (eq != std::string_view::npos) {
      const std::string_view value = unquote(trim(field.substr(eq + 1)));
      if (value.empty() || value.find_first_of("[]{}") != std::string_view::npos) return std::nullopt;
      match.value = std::string(value);
    }
    selector.fields.push_back(std::move(match));
  }
  return selector;
}

bool selects(const Directive& d, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  // A plain character prefix: the target `net` covers `net::http` and `network` alike.
  if (!d.target.empty() && target.substr(0, d.target.size()) != d.target) return false;
  // Callers must pass a directive that has a span part; span_directives_ holds no others.
  const SpanSelector& selector = *d.span;
  if (!selector.name.empty() && selector.name != name) return false;
  for (const FieldMatch& wanted : selector.fields) {
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == wanted.name; });
    if (field == fields.end()) return false;
    // Compares text, so a double field of 2.0 is matched by `2.0` and not by `2`.
    if (wanted.value && field->value.to_string() != *wanted.value) return false;
  }
  return true;
}

}  // namespace

// Each piece ends up as the default level, a target directive, a span directive or a warning. A
// bad piece is skipped and the rest still count; warnings may be null.
Filter Filter::parse(std::string_view directives, std::vector<std::string>* warnings) {
  Filter f;
  std::optional<LevelFilter> default_level;
  std::vector<Directive> targeted;
  for (const std::string_view piece : split_directives(directives)) {
    if (piece.empty()) continue;
    const auto eq = level_separator(piece);
    const std::string_view selection = trim(piece.substr(0, eq));
    std::optional<LevelFilter> level = LevelFilter::Trace;  // a target without a level allows everything
    std::string why;
    if (eq != std::string_view::npos) {
      level = parse_level_filter(trim(piece.substr(eq + 1)));
      if (!level) why = "invalid level";
    } else if (auto bare = parse_level_filter(piece)) {
      // A later bare level replaces an earlier one.
      default_level = *bare;
      continue;
    }
    std::optional<Directive> d;
    if (why.empty()) {
      if (const auto open = selection.find('['); open != std::string_view::npos) {
        const std::string_view target = trim(selection.substr(0, open));
        // Requiring ']' at the end refuses text after the selector and keeps the length passed to
        // substr from wrapping.
        auto span = selection.back() == ']' ? parse_span_selector(selection.substr(open + 1, selection.size() - open - 2))
                                            : std::nullopt;
        if (!span)
          why = "invalid span selector";
        else if (!target.empty() && !valid_target(target))
          why = "invalid target";
        else
          d = Directive{std::string(target), *level, std::move(span)};
      } else if (!valid_target(selection)) {
        why = eq == std::string_view::npos ? "not a level or a target" : "invalid target";
      } else {
        d = Directive{std::string(selection), *level, std::nullopt};
      }
    }
    if (!d) {
      if (warnings) warnings->push_back(fmt::format("ignoring invalid filter directive `{}`: {}", piece, why));
      continue;
    }
    if (d->span) {
      // Span directives are neither merged nor sorted, because span_level takes the highest level
      // of all that match.
      f.span_directives_.push_back(std::move(*d));
      continue;
    }
    // A repeated target keeps one entry with the last level: `net=info,net=debug` leaves debug.
    auto same =
        std::find_if(targeted.begin(), targeted.end(), [&](const Directive& x) { return x.target == d->target; });
    if (same != targeted.end())
      same->level = d->level;
    else
      targeted.push_back(std::move(*d));
  }
  // Longest target first, because enabled stops at the first match. With
  // `net=warn,net::http=trace` an event from `net::http` must meet its own entry before `net`.
  std::stable_sort(targeted.begin(), targeted.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  f.directives_ = std::move(targeted);
  // Errors stay visible when no usable level or target is given, also when there are only span
  // directives. With `net=debug` alone no default is added, and other targets are silent.
  if (!default_level && f.directives_.empty()) default_level = LevelFilter::Error;
  // The empty target matches everything, so it has to come last.
  if (default_level) f.directives_.push_back(Directive{"", *default_level, std::nullopt});
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first match decides even when it refuses: with `net=off,info` an error from `net` does
    // not fall through to the default.
    if (d.target.empty() || target.substr(0, d.target.size()) == d.target) return passes(level, d.level);
  }
  return false;
}

LevelFilter Filter::span_level(std::string_view target, std::string_view name,
                               std::initializer_list<Field> fields) const {
  std::uint8_t m = 0;
  for (const auto& d : span_directives_) {
    if (selects(d, target, name, fields)) m = std::max(m, static_cast<std::uint8_t>(d.level));
  }
  return static_cast<LevelFilter>(m);
}

LevelFilter Filter::max_level() const {
  std::uint8_t m = 0;
  for (const auto& d : directives_) m = std::max(m, static_cast<std::uint8_t>(d.level));
  // Span directives count too. Otherwise the quick test in is_enabled would reject events that an
  // entered span's scope lets through.
  for (const auto& d : span_directives_) m = std::max(m, static_cast<std::uint8_t>(d.level));
  return static_cast<LevelFilter>(m);
}

// ---- events ---------------------------------------------------------------------------------

bool is_enabled(Level level, std::string_view target) noexcept {
  // Relaxed order is enough for this cheap rejection, as the filter itself is reached only through
  // the acquire load below.
  if (static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  Dispatch* d = g_dispatch.load(std::memory_order_acquire);
  if (d == nullptr) return false;
  if (d->filter.enabled(level, target)) return true;
  // The walk over the entered spans is skipped when no span directive could have given them a
  // scope.
  return d->filter.has_span_directives() && passes(level, entered_scope());
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!is_enabled(level, target)) return;
  // Building the line can also throw, for instance when memory runs out, and write_line guards
  // only the writing.
  try {
    write_line(level, format_event(level, target, message, fields, nullptr));
  } catch (...) {
  }
}

// ---- spans ----------------------------------------------------------------------------------

Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  // A span that a span directive selects is kept even when it is not shown itself: the events
  // inside it pass at the directive's level, and spans opened inside it inherit that level.
  LevelFilter own = LevelFilter::Off;
  LevelFilter scope = LevelFilter::Off;
  if (Dispatch* d = g_dispatch.load(std::memory_order_acquire); d != nullptr && d->filter.has_span_directives()) {
    own = d->filter.span_level(target, name, fields);
    // Inheriting the level here covers spans entered later on a thread that does not have the
    // outer span in its context.
    scope = std::max(own, entered_scope());
  }
  const bool shown = profiling::is_enabled(level, target) || passes(level, own);
  // An empty impl_ marks a disabled span; enter and close then do nothing.
  if (!shown && scope == LevelFilter::Off) return;
  impl_ = std::make_unique<Impl>();
  impl_->scope = scope;
  impl_->shown = shown;
  impl_->level = level;
  impl_->target = std::string(target);
  // The parent is the innermost span entered on this thread, so an outer span that was created but
  // not entered does not appear. The text is copied, so the parent may close first.
  if (const auto& entered = entered_spans(); !entered.empty()) {
    impl_->context = as_span(entered.back())->context;
    impl_->context.push_back(':');
  }
  impl_->context.append(name);
  if (fields.size() != 0) {
    std::string inner;
    append_fields(inner, fields);
    impl_->context.push_back('{');
    impl_->context.append(inner);
    impl_->context.push_back('}');
  }
  impl_->created = std::chrono::steady_clock::now();
}

Span::Span(Span&&) noexcept = default;

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // The span held so far ends here and writes its close line before the other one is taken over.
    // The self-assignment test keeps a span from closing itself.
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Span::~Span() { close(); }

Span::Entered Span::enter() {
  if (!impl_) return Entered(nullptr);
  {
    std::lock_guard lock(impl_->mutex);
    // Only the first open entry starts the clock; nested or parallel ones just raise the depth.
    if (impl_->depth++ == 0) impl_->entered_at = std::chrono::steady_clock::now();
  }
  entered_spans().push_back(impl_.get());
  // The guard keeps a plain pointer and owns nothing, so it has to end before the span does.
  return Entered(impl_.get());
}

Span::Entered::~Entered() {
  if (impl_ == nullptr) return;
  auto& entered = entered_spans();
  // Searches from the innermost end, so guards may end out of order and a span entered twice loses
  // its latest entry first.
  auto it = std::find(entered.rbegin(), entered.rend(), static_cast<const void*>(impl_));
  // A reverse iterator's base is one past its element, so next(it).base() is the element that was
  // found.
  if (it != entered.rend()) entered.erase(std::next(it).base());
  std::lock_guard lock(impl_->mutex);
  if (--impl_->depth == 0) impl_->busy += std::chrono::steady_clock::now() - impl_->entered_at;
}

void Span::close() {
  if (!impl_) return;
  // Emptying impl_ first makes a second close, such as the one in the destructor, return at once.
  std::unique_ptr<Impl> impl = std::move(impl_);
  auto now = std::chrono::steady_clock::now();
  std::chrono::nanoseconds busy;
  {
    std::lock_guard lock(impl->mutex);
    busy = impl->busy;
    if (impl->depth > 0) busy += now - impl->entered_at;
  }
  auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(now - impl->created);
  // A span created at 0 ms, entered from 2 to 5 ms and closed at 10 ms has 3 ms busy and 7 ms
  // idle. The result is clamped at zero.
  auto idle = total > busy ? total - busy : std::chrono::nanoseconds(0);
  // Whether to write was settled when the span was created; the filter is not asked again. A span
  // kept only for its scope ends silently.
  if (!impl->shown || g_dispatch.load(std::memory_order_acquire) == nullptr) return;
  try {
    std::string busy_text = timing(busy);
    std::string idle_text = timing(idle);
    write_line(impl->level, format_event(impl->level, impl->target, "close",
                                         {{"time.busy", busy_text}, {"time.idle", idle_text}}, impl.get()));
  } catch (...) {
  }
}

// ---- installation ---------------------------------------------------------------------------

namespace detail {

namespace {
// Writes the level names padded on the left to five characters, so that the text after them lines
// up.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::err:
      case spdlog::level::critical:
        name = "ERROR";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      default:
        name = "TRACE";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};
}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  // UTC is needed because the pattern below writes a literal Z after the time.
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  // The flag must be added before set_pattern, which looks up custom flags as it compiles the
  // pattern.
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
  return f;
}

bool install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  std::lock_guard lock(g_install_mutex);
  // Only the first call takes effect; a later one returns false and leaves its sink unchanged.
  if (g_dispatch.load(std::memory_order_acquire) != nullptr) return false;
  sink->set_formatter(make_line_formatter());
  // Sink and logger let everything through because the Filter has already decided. spdlog's
  // default level, info, would drop debug and trace lines.
  sink->set_level(spdlog::level::trace);
  auto d = std::make_unique<Dispatch>();
  d->logger = std::make_shared<spdlog::logger>("qelvok", std::move(sink));
  d->logger->set_level(spdlog::level::trace);
  // Flushes after every line, since trace is the lowest level.
  d->logger->flush_on(spdlog::level::trace);
  // Must be read before the filter is moved from.
  auto max = filter.max_level();
  d->filter = std::move(filter);
  Dispatch* raw = d.get();
  // Ownership is handed over before the pointer is published, so a failing push_back leaves
  // nothing installed.
  retired().push_back(std::move(d));
  g_dispatch.store(raw, std::memory_order_release);
  g_max_level.store(static_cast<std::uint8_t>(max), std::memory_order_relaxed);
  return true;
}

// Only unpublishes the Dispatch, which stays in retired() for threads still writing through it. A
// new install is possible afterwards.
void uninstall_logging_for_tests() {
  std::lock_guard lock(g_install_mutex);
  g_max_level.store(0, std::memory_order_relaxed);
  g_dispatch.store(nullptr, std::memory_order_release);
}

}  // namespace detail

}  // namespace qelvok::profiling
