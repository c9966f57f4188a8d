#pragma once

// Document colours and colour presentations: the colour, one colour's place, the presentation
// request's parameters and a presentation, with their JSON forms.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <string>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

struct Color {
  float red = 0, green = 0, blue = 0, alpha = 1;
};

struct ColorInformation {
  Range range;
  Color color;
};

struct ColorPresentationParams {
  std::string uri;
  Color color;
  Range range;
};

// A presentation whose text edit replaces the range with the label.
struct ColorPresentation {
  std::string label;
  TextEdit text_edit;  // "textEdit"
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Color& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const ColorInformation& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const ColorPresentation& v);
// Throws boost::system::system_error for parameters of another shape.
ColorPresentationParams tag_invoke(boost::json::value_to_tag<ColorPresentationParams>, const boost::json::value& v);

}  // namespace qelvok::lsp::protocol
