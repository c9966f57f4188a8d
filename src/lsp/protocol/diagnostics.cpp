/*
 * Writes diagnostics and publish notifications as JSON and reads a single diagnostic back. A
 * notification converts its diagnostics in order, and each of those converts its range and related
 * information in turn. The reader insists on a range and a message and is lenient about most of
 * the rest. It does not read "relatedInformation", so that field stays absent after reading.
 */
#include "lsp/protocol/diagnostics.hpp"

#include <boost/json.hpp>
#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& out, const DiagnosticRelatedInformation& v) {
  out = json::object{{"location", json::value_from(v.location)}, {"message", v.message}};
}

void tag_invoke(json::value_from_tag, json::value& out, const Diagnostic& v) {
  json::object o;
  // Nine is the number of different keys this function can write, so the object need not grow
  // while it is filled.
  o.reserve(9);
  o["range"] = json::value_from(v.range);
  o["severity"] = v.severity;
  if (v.code) o["code"] = *v.code;
  if (v.code_description_href) o["codeDescription"] = json::object{{"href", *v.code_description_href}};
  o["source"] = v.source;
  o["message"] = v.message;
  // A present but empty list is written as [], unlike tags, where empty means the key is left out.
  if (v.related_information) {
    json::array related;
    related.reserve(v.related_information->size());
    for (const auto& r : *v.related_information) related.push_back(json::value_from(r));
    o["relatedInformation"] = std::move(related);
  }
  if (!v.tags.empty()) {
    json::array tags;
    // A scoped enum does not convert to a number by itself, hence the cast.
    for (const auto tag : v.tags) tags.push_back(static_cast<std::uint64_t>(tag));
    o["tags"] = std::move(tags);
  }
  if (v.data) o["data"] = *v.data;
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const PublishDiagnosticsParams& v) {
  json::object o;
  o["uri"] = v.uri;
  json::array diagnostics;
  diagnostics.reserve(v.diagnostics.size());
  for (const auto& d : v.diagnostics) diagnostics.push_back(json::value_from(d));
  o["diagnostics"] = std::move(diagnostics);
  if (v.version) o["version"] = *v.version;
  out = std::move(o);
}

Diagnostic tag_invoke(json::value_to_tag<Diagnostic>, const json::value& v) {
  const auto& o = required_object(v, "a diagnostic");
  Diagnostic d;
  d.range = json::value_to<Range>(required_member(o, "range"));
  d.message = required_string(o, "message");
  // A missing or null severity keeps the default of 1; -1 or a string is rejected.
  if (const auto* severity = o.if_contains("severity"); severity != nullptr && !severity->is_null()) {
    const auto level = as_i32(*severity);
    if (!level || *level < 0) invalid_params("\"severity\" must be a non-negative integer");
    // The dereference relies on invalid_params not returning when level is empty.
    d.severity = static_cast<std::uint32_t>(*level);
  }
  if (const auto* code = o.if_contains("code"); code != nullptr && code->is_string()) {
    d.code = std::string(code->get_string());
  }
  if (const auto* description = o.if_contains("codeDescription"); description != nullptr && description->is_object()) {
    if (const auto* href = description->get_object().if_contains("href"); href != nullptr && href->is_string()) {
      d.code_description_href = std::string(href->get_string());
    }
  }
  if (const auto* source = o.if_contains("source"); source != nullptr && source->is_string()) {
    d.source = std::string(source->get_string());
  }
  if (const auto* tags = o.if_contains("tags"); tags != nullptr && tags->is_array()) {
    for (const auto& tag : tags->get_array()) {
      // Filtering before the cast means that only declared enumerators are stored: [1, 3, "x"]
      // yields just Unnecessary.
      if (tag.is_int64() && (tag.get_int64() == 1 || tag.get_int64() == 2)) {
        d.tags.push_back(static_cast<DiagnosticTag>(tag.get_int64()));
      }
    }
  }
  // Null is read as absent, so writing the diagnostic again omits the key.
  if (const auto* data = o.if_contains("data"); data != nullptr && !data->is_null()) d.data = *data;
  return d;
}

}  // namespace qelvok::lsp::protocol
