/*
 * Splits a localisation value in one left-to-right pass and hands each piece to a sink. `scan`
 * does the cutting; `parse_value` gives it a sink that builds a token list and `collect_value` one
 * that fills an entry's lists, so both see the same pieces. Bracket contents with a '.' or '(' go
 * to `parse_command_chain`, which calls `parse_command_arg` for its arguments, and that calls back
 * for nested chains.
 */
#include "localization/loc_string.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "localization/text.hpp"

namespace qelvok::localization::loc_string {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The index of the first character at or after `from` that `match` accepts, npos when none.
// (string_view::find_first_of calls memchr once per character of the text, which dominates a
// parse of long values.)
template <class Match>
std::size_t find_first(std::string_view text, std::size_t from, Match match) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (match(text[i])) return i;
  return npos;
}

constexpr bool is_markup_char(char c) noexcept { return c == '$' || c == '[' || c == ']'; }

// The end of the reference starting with the '$' at `s` (the index just after its closing
// '$'), with its key; none when the '$' is plain text.
std::optional<std::pair<std::size_t, std::string_view>> reference_at(std::string_view text, std::size_t s) {
  std::size_t at = s + 1;
  while (at < text.size() && is_key_char(text[at])) ++at;
  if (at == s + 1 || at >= text.size()) return std::nullopt;
  const std::string_view key = text.substr(s + 1, at - s - 1);
  if (text[at] == '$') return std::make_pair(at + 1, key);
  if (text[at] != '|') return std::nullopt;
  // The format may hold anything but '$'. In `$a|b$` the '|' is at 2 and the closing '$' at 4, so
  // scanning resumes at 5.
  const std::size_t close = text.find('$', at + 1);
  if (close == npos) return std::nullopt;
  return std::make_pair(close + 1, key);
}

// The positions of every '[' without a matching ']', ascending.
std::vector<std::size_t> unmatched_openers(std::string_view text) {
  std::vector<std::size_t> out;
  std::size_t closers = 0;
  // Read from the right, a '[' can only pair with a ']' already counted. In `[a[b]` the ']' at 4
  // pairs with the '[' at 2, which leaves the one at 0 unmatched.
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == ']') {
      ++closers;
    } else if (text[i] == '[') {
      if (closers == 0)
        out.push_back(i);
      else
        --closers;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The command part of a bracket content: up to the first '|' outside single quotes and
// parentheses.
std::string_view command_part(std::string_view content) {
  // In `F('a|b')|Y` the first '|' is quoted and skipped, so the result is `F('a|b')`.
  bool quoted = false;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // A stray ')' must not take the unsigned depth below zero, or it would wrap and a later
        // '|' would no longer end the command.
        if (depth > 0) --depth;
      } else if (c == '|' && depth == 0) {
        return content.substr(0, i);
      }
    }
  }
  return content;
}

// Scans a value once, handing text runs, references, simple commands and chains to `sink`.
template <class Sink>
void scan(std::string_view text, Sink& sink) {
  const std::size_t n = text.size();
  std::size_t s = 0;
  // Start of the plain text not yet handed over, or npos. A '$' or '[' that opens nothing joins
  // this run, so adjacent plain text comes out as one piece.
  std::size_t pending = npos;
  bool unmatched_known = false;
  std::vector<std::size_t> unmatched;
  auto flush = [&](std::size_t end) {
    if (pending != npos) {
      sink.text(text.substr(pending, end - pending));
      pending = npos;
    }
  };
  while (s < n) {
    const char c = text[s];
    if (c == '$' && s + 1 < n) {
      if (auto ref = reference_at(text, s)) {
        flush(s);
        sink.ref(ref->second);
        s = ref->first;
        continue;
      }
    } else if (c == '[' && s + 1 < n) {
      // After the first '[' that runs to the end without a match, the list of unmatched ones is
      // built, a single time. Later openers on it skip the search; otherwise a value like `[[[[`
      // would be read to its end again for each bracket.
      bool known_unmatched = unmatched_known && std::binary_search(unmatched.begin(), unmatched.end(), s);
      std::size_t close = npos;
      if (!known_unmatched) {
        std::size_t depth = 1;
        for (std::size_t i = s + 1; i < n; ++i) {
          if (text[i] == '[') {
            ++depth;
          } else if (text[i] == ']' && --depth == 0) {
            close = i;
            break;
          }
        }
        if (close == npos && !unmatched_known) {
          unmatched = unmatched_openers(text);
          unmatched_known = true;
        }
      }
      if (close != npos) {
        flush(s);
        const std::string_view content = text.substr(s + 1, close - s - 1);
        const std::string_view part = command_part(content);
        bool chained = false;
        if (find_first(part, 0, [](char c) { return c == '.' || c == '('; }) != npos) {
          if (auto chain = parse_command_chain(part)) {
            sink.chain(std::move(*chain));
            chained = true;
          }
        }
        // In `[Foo(a|b]` the '(' hides the '|' from `command_part`, the chain fails as unclosed,
        // and the simple command is `Foo(a`, cut at the first '|' whatever the nesting.
        if (!chained) sink.command(content.substr(0, std::min(content.find('|'), content.size())));
        s = close + 1;
        continue;
      }
    }
    // Plain text up to the next '$', '[' or ']'.
    if (pending == npos) pending = s;
    // Starting at s + 1 guarantees progress when the current character is itself markup.
    const std::size_t next = find_first(text, s + 1, is_markup_char);
    s = next == npos ? n : next;
  }
  flush(n);
}

struct TokenSink {
  std::vector<LocToken>& out;
  void text(std::string_view t) { out.emplace_back(TextToken{t}); }
  void ref(std::string_view key) { out.emplace_back(RefToken{key}); }
  void command(std::string_view t) { out.emplace_back(CommandToken{t}); }
  void chain(CommandChain&& chain) { out.emplace_back(std::move(chain)); }
};

struct EntrySink {
  LocalisationEntry& entry;
  bool keep_commands;
  void text(std::string_view) {}
  void ref(std::string_view key) { entry.refs.emplace_back(key); }
  void command(std::string_view t) {
    if (keep_commands) entry.commands.emplace_back(t);
  }
  void chain(CommandChain&& chain) {
    if (keep_commands) entry.command_chains.push_back(std::move(chain));
  }
};

}  // namespace

std::vector<LocToken> parse_value(std::string_view text) {
  std::vector<LocToken> out;
  TokenSink sink{out};
  scan(text, sink);
  return out;
}

// Without '$' or '[' the scan could only produce text runs, which `EntrySink` ignores, so it is
// skipped.
void collect_value(std::string_view text, LocalisationEntry& entry, bool keep_commands) {
  // Most values hold no markup at all.
  if (find_first(text, 0, [](char c) { return c == '$' || c == '['; }) == npos) return;
  EntrySink sink{entry, keep_commands};
  scan(text, sink);
}

// Builds segments from left to right, with `name` holding the one in progress. Spaces and commas
// outside parentheses are dropped, so `Get Name` becomes `GetName`. Empty input gives a chain
// without segments, not a failure.
std::optional<CommandChain> parse_command_chain(std::string_view text) {
  CommandChain chain;
  std::string name;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == ',') {
      ++i;
    } else if (c == '.') {
      // The name is already empty after a ')', so `A(x).B` gives two segments, not three.
      if (!name.empty()) {
        chain.segments.push_back(CommandSegment{std::move(name), {}});
        name.clear();
      }
      ++i;
    } else if (c == '(') {
      CommandSegment segment{std::move(name), {}};
      name.clear();
      std::string argument;
      ++i;
      bool closed = false;
      auto take_argument = [&]() {
        // Blank arguments are left out: `F( )` has none and `F(a,,b)` has two.
        if (!text::trim(argument).empty()) {
          auto parsed = parse_command_arg(argument);
          if (!parsed) return false;
          segment.args.push_back(std::move(*parsed));
        }
        argument.clear();
        return true;
      };
      while (i < n) {
        const char a = text[i++];
        if (a == ',') {
          if (!take_argument()) return std::nullopt;
        } else if (a == ')') {
          if (!take_argument()) return std::nullopt;
          closed = true;
          break;
        } else {
          argument.push_back(a);
        }
      }
      if (!closed) return std::nullopt;
      chain.segments.push_back(std::move(segment));
    } else {
      name.push_back(c);
      ++i;
    }
  }
  if (!name.empty()) chain.segments.push_back(CommandSegment{std::move(name), {}});
  return chain;
}

std::optional<CommandArg> parse_command_arg(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  // Quotes are tested first so that a '.' inside them stays text: `'a.b'` is the literal `a.b`.
  // The length test keeps a lone quote from counting as both ends.
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') return CommandArg{std::string(t.substr(1, t.size() - 2))};
  if (t.empty()) return CommandArg{std::string()};
  // A bare name such as `Root` stays text, as only a '.' makes a nested chain.
  if (t.find('.') != npos) {
    auto chain = parse_command_chain(t);
    if (!chain) return std::nullopt;
    return CommandArg{std::move(*chain)};
  }
  return CommandArg{std::string(t)};
}

}  // namespace qelvok::localization::loc_string
