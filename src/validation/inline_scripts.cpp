/*
 * Turns files under the inline-script folder into named registry entries, and copies a script's
 * tree into another file with `$name$` references replaced. Registering, unregistering and looking
 * up all pass through `normalize_separators`, so one script has one key however its path or name
 * is spelled. Grafting walks the source tree depth first and only appends to the destination's
 * vectors, so references already held there keep their meaning. Each key and text met on the way
 * goes through `reintern_token`, which resolves it, substitutes the parameters and interns the
 * result only when something changed.
 */
#include "validation/inline_scripts.hpp"

#include <fmt/format.h>

namespace qelvok::validation::inline_script {
namespace {

namespace p = parser;

// Trees from the parser nest at most parser::kMaxNesting levels; a deeper tree (one that did
// not come from the parser) is cut here rather than followed without bound.
constexpr std::uint32_t kMaxGraftDepth = 2 * p::kMaxNesting;

p::Value graft_value(const p::ParsedFile& source, const p::Value& value, const string_table::StringTable& table,
                     const Parameters& parameters, p::ParsedFile& destination, std::uint32_t depth);

// `depth` counts enclosing blocks, starting at 0 for the children handed to `graft_children`. Past
// the limit the result is empty, so a block that lies too deep is still copied, but without
// children.
std::vector<p::ChildRef> graft(const p::ParsedFile& source, std::span<const p::ChildRef> children,
                               const string_table::StringTable& table, const Parameters& parameters,
                               p::ParsedFile& destination, std::uint32_t depth) {
  std::vector<p::ChildRef> out;
  if (depth > kMaxGraftDepth) return out;
  out.reserve(children.size());
  for (const p::ChildRef child : children) {
    switch (child.kind) {
      case p::ChildKind::Entry: {
        const p::Entry& from = source.entry(child);
        p::Entry copy = from;
        copy.key = reintern_token(from.key, table, parameters);
        // The value is grafted before the entry is pushed, because nested entries land in the same
        // vector. With 10 entries in the destination, an entry whose block holds two more puts
        // those at 10 and 11 and itself at 12. The index must therefore be taken from the size
        // right after the push.
        copy.value = graft_value(source, from.value, table, parameters, destination, depth);
        destination.entries.push_back(std::move(copy));
        out.push_back({p::ChildKind::Entry, static_cast<std::uint32_t>(destination.entries.size() - 1)});
        break;
      }
      case p::ChildKind::BareValue: {
        const p::BareValue& from = source.bare_value(child);
        p::BareValue copy = from;
        copy.value = graft_value(source, from.value, table, parameters, destination, depth);
        destination.bare_values.push_back(std::move(copy));
        out.push_back({p::ChildKind::BareValue, static_cast<std::uint32_t>(destination.bare_values.size() - 1)});
        break;
      }
      case p::ChildKind::Comment: {
        destination.comments.push_back(source.comment(child));
        if (!destination.comment_text) destination.comment_text = source.comment_text;
        out.push_back({p::ChildKind::Comment, static_cast<std::uint32_t>(destination.comments.size() - 1)});
        break;
      }
    }
  }
  return out;
}

p::Value graft_value(const p::ParsedFile& source, const p::Value& value, const string_table::StringTable& table,
                     const Parameters& parameters, p::ParsedFile& destination, std::uint32_t depth) {
  if (const auto* token = std::get_if<p::Token>(&value)) return p::Token{reintern_token(token->text, table, parameters)};
  if (const auto* quoted = std::get_if<p::Quoted>(&value))
    return p::Quoted{reintern_token(quoted->text, table, parameters)};
  if (const auto* block = std::get_if<p::Block>(&value)) {
    // The nested children go first, so that every block's own list is contiguous and stored
    // after the records it refers to.
    const std::vector<p::ChildRef> nested = graft(source, source.block(*block), table, parameters, destination, depth + 1);
    // Start index and count of the block's slice: with 7 references already stored and 3 nested
    // ones, the copy is {7, 3}. The start must be read before the insert moves the end.
    p::Block copy{static_cast<std::uint32_t>(destination.block_children.size()), static_cast<std::uint32_t>(nested.size())};
    destination.block_children.insert(destination.block_children.end(), nested.begin(), nested.end());
    return copy;
  }
  // Any other kind of value holds no text to substitute and no children, so a plain copy is
  // enough.
  return value;
}

}  // namespace

// Works byte by byte and keeps the length. Bytes of multi-byte UTF-8 characters fall outside 'A'
// to 'Z' and are never '\', so they pass through intact.
std::string normalize_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') {
      c = '/';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::optional<std::string> script_name_from_path(std::string_view path) {
  const std::string normalized = normalize_separators(path);
  // The folder may stand anywhere in the path, so absolute and relative paths give the same name;
  // the first occurrence counts. Searching the normalised text lets backslashes and capitals match
  // too.
  const std::size_t at = normalized.find(kFolder);
  if (at == std::string::npos) return std::nullopt;
  std::string name = normalized.substr(at + kFolder.size());
  // The size check keeps the subtraction from wrapping below zero. A file called just ".txt" is
  // cut to an empty name and then rejected below.
  if (name.size() > 3 && normalized.ends_with(".txt")) name.resize(name.size() - 4);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> register_script(InlineScriptRegistry& registry, std::string_view path,
                                           std::shared_ptr<const parser::ParsedFile> file) {
  std::optional<std::string> name = script_name_from_path(path);
  if (!name) return std::nullopt;
  // A second path with the same normalised name replaces the first, including its stored path. The
  // name is copied into the map because it is also returned.
  registry.scripts.insert_or_assign(*name, InlineScriptEntry{std::string(path), std::move(file)});
  return name;
}

std::optional<std::string> unregister_script(InlineScriptRegistry& registry, std::string_view path) {
  std::optional<std::string> name = script_name_from_path(path);
  // Removal goes by name and ignores the stored path, so any path that normalises to the same name
  // removes the entry.
  if (!name || registry.scripts.erase(*name) == 0) return std::nullopt;
  return name;
}

// The result points into the registry and must not be used once that entry has been removed. Null
// means that no script has this name.
const InlineScriptEntry* find_script(const InlineScriptRegistry& registry, std::string_view name) {
  const auto found = registry.scripts.find(normalize_separators(name));
  return found == registry.scripts.end() ? nullptr : &found->second;
}

// With x = "5", "a_$X$_b$" becomes "a_5_b$": the pair around X is replaced and the last '$',
// having no partner, is copied. Inserted values are not scanned again, so a '$' inside a value
// starts no further substitution.
std::optional<std::string> substitute_parameters(const Parameters& parameters, std::string_view text) {
  if (text.find('$') == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool substituted = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('$', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('$', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // Without parameters the lookup is skipped, which saves building a normalised name for each
    // pair.
    const auto found = parameters.empty() ? parameters.end() : parameters.find(normalize_separators(name));
    if (found != parameters.end()) {
      out.append(found->second);
      substituted = true;
    } else {
      out += '$';
      out.append(name);
      out += '$';
    }
    // An unknown pair uses up both of its signs. In "$a$b$" with only b defined, "$a$" is copied
    // and the scan goes on at "b$", so b is not replaced.
    at = close + 1;
  }
  // Decided by a flag and not by comparing texts, so a parameter whose value equals its own
  // reference still counts as replaced.
  if (!substituted) return std::nullopt;
  return out;
}

string_table::InternedText reintern_token(string_table::InternedText token, const string_table::StringTable& table,
                                          const Parameters& parameters) {
  const std::optional<std::string> text = string_table::resolve(table, token.exact);
  if (!text) return token;
  const std::optional<std::string> replaced = substitute_parameters(parameters, *text);
  if (!replaced) return token;
  try {
    return string_table::intern_with_overlay(table, *replaced);
  } catch (const string_table::ShardExhausted&) {
    // The table is full: the token keeps its unsubstituted text rather than failing the run.
    return token;
  }
}

std::vector<parser::ChildRef> graft_children(const parser::ParsedFile& source,
                                             std::span<const parser::ChildRef> children,
                                             const string_table::StringTable& table, const Parameters& parameters,
                                             parser::ParsedFile& destination) {
  // The returned references are not attached to any block of the destination; placing them is up
  // to the caller.
  return graft(source, children, table, parameters, destination, 0);
}

std::string display_error(const InlineScriptError& error) {
  switch (error.kind) {
    case ErrorKind::NotBlock:
      return "An inline_script call must be a { script = ... } block";
    case ErrorKind::MissingScript:
      return "This inline_script call has no 'script' field";
    case ErrorKind::UnknownScript:
      return fmt::format("Inline script '{}' does not exist in {}", error.name, kFolderName);
    case ErrorKind::CallsItself:
      return fmt::format("Inline script '{}' calls itself", error.name);
    case ErrorKind::TooDeep:
      return fmt::format("Inline script '{}' nests more than {} levels deep", error.name, kMaxNesting);
    case ErrorKind::BudgetExceeded:
      return "Inline script expansion budget exceeded";
  }
  // Reached only for a value outside the enumeration, since each kind returns above.
  return {};
}

}  // namespace qelvok::validation::inline_script
