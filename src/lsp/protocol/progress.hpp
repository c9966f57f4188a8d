#pragma once

// LSP work-done progress structures, with their JSON forms.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace qelvok::lsp::protocol {

// A progress token as the editor sent it: a signed 32-bit integer or a text.
using ProgressToken = std::variant<std::int32_t, std::string>;

// Parameters of window/workDoneProgress/cancel.
struct WorkDoneProgressCancelParams {
  ProgressToken token;
};

// Reads an integer (within 32 bits) or a string token; throws boost::system::system_error
// otherwise.
ProgressToken progress_token_from_json(const boost::json::value& v);
ProgressToken tag_invoke(boost::json::value_to_tag<ProgressToken>, const boost::json::value& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const ProgressToken& v);
WorkDoneProgressCancelParams tag_invoke(boost::json::value_to_tag<WorkDoneProgressCancelParams>,
                                        const boost::json::value& v);

}  // namespace qelvok::lsp::protocol
