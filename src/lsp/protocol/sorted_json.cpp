#include "lsp/protocol/sorted_json.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

// Depth is bounded by what Boost.JSON parses or the server builds; an explicit stack keeps a
// deep value from exhausting the thread's stack.
void sort_in_place(json::value& root) {
  std::vector<json::value*> stack{&root};
  while (!stack.empty()) {
    json::value* v = stack.back();
    stack.pop_back();
    if (auto* array = v->if_array()) {
      for (auto& element : *array) stack.push_back(&element);
    } else if (auto* object = v->if_object()) {
      std::vector<std::pair<std::string, json::value>> members;
      members.reserve(object->size());
      for (auto& member : *object) members.emplace_back(std::string(member.key()), std::move(member.value()));
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      object->clear();
      for (auto& [key, value] : members) object->emplace(key, std::move(value));
      for (auto& member : *object) stack.push_back(&member.value());
    }
  }
}

}  // namespace

json::value sorted_json(json::value value) {
  sort_in_place(value);
  return value;
}

}  // namespace qelvok::lsp::protocol
