/*
 * Decodes the parameters of the two formatting requests and the answer to an applied edit, and
 * encodes workspace edits. Both request decoders share read_options, so the options are checked
 * alike for a whole document and for a range. Request decoding is strict and throws InvalidParams,
 * while the editor's answer is read leniently and falls back to defaults.
 */
#include "lsp/protocol/formatting.hpp"

#include <limits>

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

// The "options" of a formatting request: tabSize (a non-negative integer, capped at the 32-bit
// maximum) and insertSpaces.
void read_options(const json::object& params, std::uint32_t& tab_size, bool& insert_spaces) {
  const auto& options = required_object_member(params, "options");
  const auto& size = required_member(options, "tabSize");
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The Boost.JSON parser stores an integer as int64 when it fits and as uint64 only above that,
  // so both kinds need a branch. 4 arrives as int64; a double such as 4.0 matches neither and is
  // refused.
  if (const auto* u = size.if_uint64()) {
    tab_size = *u > kMax ? kMax : static_cast<std::uint32_t>(*u);
  } else if (const auto* i = size.if_int64(); i != nullptr && *i >= 0) {
    // The comparison runs in 64 bits before the cast, so 4294967296 reads as 4294967295 instead of
    // wrapping to 0.
    tab_size = *i > kMax ? kMax : static_cast<std::uint32_t>(*i);
  } else {
    invalid_params("\"tabSize\" must be a non-negative integer");
  }
  const auto& spaces = required_member(options, "insertSpaces");
  if (!spaces.is_bool()) invalid_params("\"insertSpaces\" must be a boolean");
  insert_spaces = spaces.get_bool();
}

}  // namespace

DocumentFormattingParams tag_invoke(json::value_to_tag<DocumentFormattingParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  DocumentFormattingParams out;
  out.uri = required_string(required_object_member(o, "textDocument"), "uri");
  read_options(o, out.tab_size, out.insert_spaces);
  return out;
}

DocumentRangeFormattingParams tag_invoke(json::value_to_tag<DocumentRangeFormattingParams>,
                                         const json::value& v) {
  const auto& o = required_object(v, "parameters");
  DocumentRangeFormattingParams out;
  out.uri = required_string(required_object_member(o, "textDocument"), "uri");
  out.range = json::value_to<Range>(required_member(o, "range"));
  read_options(o, out.tab_size, out.insert_spaces);
  return out;
}

void tag_invoke(json::value_from_tag, json::value& out, const TextDocumentEdit& v) {
  json::object document{{"uri", v.uri}};
  // The protocol requires this member, so an unknown version is written as null and not left out.
  document["version"] = v.version ? json::value(*v.version) : json::value(nullptr);
  json::array edits;
  for (const auto& edit : v.edits) edits.push_back(json::value_from(edit));
  out = json::object{{"textDocument", std::move(document)}, {"edits", std::move(edits)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const WorkspaceEdit& v) {
  json::object o;
  if (v.document_changes) {
    json::array changes;
    for (const auto& change : *v.document_changes) changes.push_back(json::value_from(change));
    o["documentChanges"] = std::move(changes);
  }
  // The two members are tested independently, so keeping to one of them is up to the code that
  // fills the struct. With neither set the result is an empty object.
  if (v.changes) {
    json::object changes;
    for (const auto& [uri, edits] : *v.changes) {
      json::array list;
      for (const auto& edit : edits) list.push_back(json::value_from(edit));
      // Each URI should come in one pair only, since this assignment replaces a list already
      // stored under it.
      changes[uri] = std::move(list);
    }
    o["changes"] = std::move(changes);
  }
  out = std::move(o);
}

ApplyWorkspaceEditResponse tag_invoke(json::value_to_tag<ApplyWorkspaceEditResponse>, const json::value& v) {
  ApplyWorkspaceEditResponse out;
  // bool_member accepts any JSON value, so an answer of null reads as not applied, with no reason.
  out.applied = bool_member(v, "applied").value_or(false);
  out.failure_reason = string_member(v, "failureReason");
  return out;
}

}  // namespace qelvok::lsp::protocol
