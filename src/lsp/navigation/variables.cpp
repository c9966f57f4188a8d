/*
 * Finds the scripted variable at a cursor and answers locations, highlights and hover for one. The
 * cursor functions work on a single text: `variable_at_cursor` settles the token, then
 * `variable_at_position` turns it into a name and a range. The other functions take such a name.
 * Locations and hover run the rename sweep over documents, while highlights scan one text for the
 * same kinds of place. Whether a place is a Definition decides what the location filter keeps,
 * which highlight is a write and which value the hover shows.
 */
#include "lsp/navigation/variables.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/url/url.hpp>

#include "analysis/hover/hover_text.hpp"
#include "analysis/navigation/scanners.hpp"
#include "analysis/rename/variable_places.hpp"
#include "info/workspace_info.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/rename/variable_edits.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

namespace arename = analysis::rename;

namespace {

// Copies the numbers without converting them, so a place must arrive with its columns already
// counted in the client's position encoding.
protocol::Range to_range(const analysis::EditRange& r) {
  return protocol::Range{{r.start_line, r.start_character}, {r.end_line, r.end_character}};
}

}  // namespace

std::optional<CursorVariable> variable_at_position(std::string_view text, const lines::DocumentLines& lines,
                                                   std::uint32_t line, std::uint32_t character) {
  if (auto found = word_range_at_position(text, lines, line, character)) {
    return CursorVariable{std::move(found->first), found->second, false};
  }
  // Character indexes, carriage returns included, as `word_range_at_position` counts them.
  const std::string_view l = support::paths::line_at(text, line);
  const std::string_view encoding = lines.position_encoding;
  // The cursor goes from position units to bytes to characters, because the scan below indexes
  // characters. With UTF-16 units and a line that starts with one emoji (4 bytes, 2 units),
  // character 2 becomes byte 4 and then column 1.
  const auto column =
      support::paths::char_count(l.substr(0, support::paths::position_units_to_byte_offset(l, character, encoding)));
  auto found = arename::inline_variable_at(analysis::navigation::characters(l), column);
  if (!found) return std::nullopt;
  const protocol::Range range{{line, support::paths::chars_to_position_units(l, found->start, encoding)},
                              {line, support::paths::chars_to_position_units(l, found->end, encoding)}};
  return CursorVariable{std::move(found->variable), range, true};
}

std::optional<std::string> variable_at_cursor(std::string_view text, protocol::Position position,
                                              std::string_view encoding, support::paths::TextSource source) {
  const auto on_token = support::paths::token_at_cursor(text, position.line, position.character, encoding);
  if (!on_token) return std::nullopt;
  const auto lines = lines::DocumentLines::create(text, encoding, source);
  auto found = variable_at_position(text, lines, position.line, *on_token);
  if (!found) return std::nullopt;
  return std::move(found->name);
}

rt::Task<NavigationResult<std::vector<protocol::Location>>> variable_locations(ServerHandle& handle, std::string uri,
                                                                               std::string variable,
                                                                               VariablePlaceFilter filter) {
  auto sweeping = rename::sweep_variable_places(handle, uri, std::move(variable));
  auto swept = co_await std::move(sweeping);
  if (auto* error = std::get_if<NavigationError>(&swept)) co_return std::move(*error);
  const auto& found = std::get<rename::VariableSweep>(swept);
  // Places found while texts were changing could point at the wrong spot, so the whole answer is
  // dropped instead of a part being returned.
  if (found.documents_changed) co_return documents_changed_error();
  const boost::urls::url fallback("file:///unknown");
  std::vector<protocol::Location> out;
  for (const auto& document : found.documents) {
    const std::string parsed(paths::parse_uri(document.uri, fallback).buffer());
    for (const auto& place : document.places) {
      const bool definition = place.kind == arename::VariablePlaceKind::Definition;
      // Definitions skips the uses, AllButDefinitions skips the definitions, and All passes both
      // checks: one definition and two uses give 1, 2 and 3 locations in that order.
      if (filter == VariablePlaceFilter::Definitions && !definition) continue;
      if (filter == VariablePlaceFilter::AllButDefinitions && definition) continue;
      out.push_back(protocol::Location{parsed, to_range(place.range)});
    }
  }
  co_return out;
}

std::vector<protocol::DocumentHighlight> variable_highlights(std::string_view text, std::string_view encoding,
                                                             std::string_view variable,
                                                             support::paths::TextSource source) {
  const auto lines = lines::DocumentLines::create(text, encoding, source);
  std::vector<protocol::DocumentHighlight> out;
  for (const auto& place : arename::variable_places(lines.lines, encoding, variable, source)) {
    const bool definition = place.kind == arename::VariablePlaceKind::Definition;
    // In the protocol's DocumentHighlightKind, 3 is Write and 2 is Read.
    out.push_back(protocol::DocumentHighlight{to_range(place.range), static_cast<std::uint8_t>(definition ? 3 : 2)});
  }
  return out;
}

rt::Task<std::string> variable_hover_markdown(ServerHandle& handle, std::string uri, std::string variable) {
  // Only the files the index places the variable in are read: a hover comes often.
  std::vector<std::string> files;
  {
    ServerState& state = *handle.state;
    // The lock covers just this block: the file names are copied out and it is released before the
    // `co_await` below, so it is not held across a suspension.
    std::shared_lock lock(state.workspace_info_mutex);
    for (const auto& [file, range] : info::variable_locations_for(state.workspace_info, variable)) {
      files.push_back(file.str());
    }
  }
  // `variable` is copied, not moved, because the fallback at the end still needs it.
  auto sweeping = rename::sweep_variable_places(handle, uri, variable, std::move(files));
  auto swept = co_await std::move(sweeping);
  if (const auto* found = std::get_if<rename::VariableSweep>(&swept)) {
    for (const auto& document : found->documents) {
      for (const auto& place : document.places) {
        if (place.kind == arename::VariablePlaceKind::Definition) {
          co_return analysis::hover::scripted_variable_text(place.name, place.value);
        }
      }
    }
  }
  // Reached when the sweep fails as well as when it finds no definition: the hover then shows the
  // name without a value instead of an error.
  co_return analysis::hover::scripted_variable_text(variable, std::nullopt);
}

}  // namespace qelvok::lsp::navigation
