#pragma once
// Locations and text edits of the server's answers, read back in end-to-end tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json.hpp>

namespace qelvok::testsupport {

// A one-line place: URI, line, start and end character.
using Place = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>;

inline Place place_of(const std::string& uri, const boost::json::value& range) {
  return {uri, range.at("start").at("line").as_int64(), range.at("start").at("character").as_int64(),
          range.at("end").at("character").as_int64()};
}

// The places of a list of locations, in their order; none for anything but a list.
inline std::vector<Place> places(const boost::json::value& locations) {
  std::vector<Place> out;
  if (!locations.is_array()) return out;
  for (const auto& l : locations.as_array()) out.push_back(place_of(std::string(l.at("uri").as_string()), l.at("range")));
  return out;
}

inline std::multiset<Place> as_set(const std::vector<Place>& list) { return {list.begin(), list.end()}; }

// Applies text edits to a UTF-8 text as an editor does with UTF-16 positions: a character takes
// one position unit (two above U+FFFF), every character counts (a U+FEFF at the start too) and lines
// break at line feeds only; the edits may come in any order but must not overlap.
inline std::string apply_edits(std::string text, const boost::json::array& edits) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> spans;
  const auto offset = [&text](const boost::json::value& position) {
    std::size_t at = 0;
    for (std::int64_t line = 0; line < position.at("line").as_int64(); ++line) at = text.find('\n', at) + 1;
    for (std::int64_t units = position.at("character").as_int64(); units > 0 && at < text.size() && text[at] != '\n';) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      units -= length == 4 ? 2 : 1;
      at = std::min(text.size(), at + length);
    }
    return at;
  };
  for (const auto& edit : edits) {
    spans.emplace_back(offset(edit.at("range").at("start")), offset(edit.at("range").at("end")),
                       std::string(edit.at("newText").as_string()));
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = spans.size(); i-- > 0;) {
    const auto& [begin, end, replacement] = spans[i];
    text.replace(begin, end - begin, replacement);
  }
  return text;
}

}  // namespace qelvok::testsupport
