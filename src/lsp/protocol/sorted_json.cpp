#include "lsp/protocol/sorted_json.hpp"

#include <algorithm>
#include <cmath>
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

void append_sorted_json(std::string& out, const json::value& value) {
  // Scalars and keys go through the library's serialiser, so that strings and numbers are
  // written exactly as `serialize` writes them.
  json::serializer scalars;
  char buffer[512];
  const auto append_serialized = [&](const auto& what) {
    scalars.reset(what);
    while (!scalars.done()) {
      const auto piece = scalars.read(buffer, sizeof buffer);
      out.append(piece.data(), piece.size());
    }
  };
  // Containers being written, deepest last, without recursion (the depth is the editor's). The
  // members of the objects on the stack sit in `members`, each object's sorted in its own slice.
  struct Open {
    const json::array* array = nullptr;  // none for an object
    std::size_t first = 0;               // the object's slice of `members`, or 0 for an array
    std::size_t next = 0;
    std::size_t end = 0;
  };
  std::vector<Open> stack;
  std::vector<const json::key_value_pair*> members;
  const auto open_value = [&](const json::value& v) {
    if (const auto* array = v.if_array()) {
      out += '[';
      stack.push_back(Open{array, 0, 0, array->size()});
    } else if (const auto* object = v.if_object()) {
      out += '{';
      const std::size_t first = members.size();
      for (const auto& member : *object) members.push_back(&member);
      std::sort(members.begin() + static_cast<std::ptrdiff_t>(first), members.end(),
                [](const json::key_value_pair* a, const json::key_value_pair* b) { return a->key() < b->key(); });
      stack.push_back(Open{nullptr, first, first, members.size()});
    } else if (v.is_double() && !std::isfinite(v.get_double())) {
      out += "null";
    } else {
      append_serialized(&v);
    }
  };
  open_value(value);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.end) {
      out += top.array != nullptr ? ']' : '}';
      if (top.array == nullptr) members.resize(top.first);
      stack.pop_back();
      continue;
    }
    if (top.next != top.first) out += ',';
    const std::size_t at = top.next++;
    if (top.array != nullptr) {
      open_value((*top.array)[at]);  // may grow the stack: `top` is not used after this
    } else {
      const json::key_value_pair* member = members[at];
      append_serialized(member->key());
      out += ':';
      open_value(member->value());
    }
  }
}

}  // namespace qelvok::lsp::protocol
