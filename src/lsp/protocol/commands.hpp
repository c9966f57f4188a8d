/*
 * Holds the decoded request and declares its conversions in both directions, with optional members
 * that keep an absent argument list apart from an empty one.
 */
#pragma once

// Parameters of workspace/executeCommand, with their JSON form.

#include <boost/json/array.hpp>
#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "lsp/protocol/progress.hpp"

namespace qelvok::lsp::protocol {

struct ExecuteCommandParams {
  std::string command;
  std::optional<boost::json::array> arguments;
  // Also absent when the member was null; writing then leaves the key out.
  std::optional<ProgressToken> work_done_token;  // "workDoneToken"
};

ExecuteCommandParams tag_invoke(boost::json::value_to_tag<ExecuteCommandParams>,
                                const boost::json::value& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out,
                const ExecuteCommandParams& v);

}  // namespace qelvok::lsp::protocol
