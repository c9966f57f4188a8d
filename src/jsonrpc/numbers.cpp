#include "jsonrpc/numbers.hpp"

#include <cmath>
#include <vector>

#include <boost/json/serialize.hpp>

namespace qelvok::jsonrpc::detail {

namespace json = boost::json;

namespace {

// Visits every value below `root` (arrays and objects without recursion) and returns whether
// `visit` answered true for one of them.
template <class Value, class Visit>
bool any_value(Value& root, Visit visit) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (visit(*v)) return true;
    if (auto* a = v->if_array()) {
      for (auto& item : *a) pending.push_back(&item);
    } else if (auto* o = v->if_object()) {
      for (auto& member : *o) pending.push_back(&member.value());
    }
  }
  return false;
}

bool non_finite(const json::value& v) { return v.is_double() && !std::isfinite(v.get_double()); }

}  // namespace

bool has_non_finite_number(const json::value& value) { return any_value(value, non_finite); }

std::string serialize_finite(const json::value& value) {
  if (!has_non_finite_number(value)) return json::serialize(value);
  json::value copy = value;
  any_value(copy, [](json::value& v) {
    if (non_finite(v)) v = nullptr;
    return false;
  });
  return json::serialize(copy);
}

}  // namespace qelvok::jsonrpc::detail
