#include "lsp/protocol/semantic_tokens_json.hpp"

#include <charconv>

#include <boost/json/serialize.hpp>

namespace qelvok::lsp::protocol {

std::string semantic_tokens_json(const std::optional<std::string_view>& result_id,
                                 std::span<const std::uint32_t> data) {
  std::string out = "{";
  if (result_id) {
    out += R"("resultId":)";
    out += boost::json::serialize(*result_id);
    out += ',';
  }
  out += R"("data":[)";
  // Room for every value at its widest (10 digits and a comma) and the closing "]}", written
  // through a pointer and cut to size once.
  const std::size_t head = out.size();
  out.resize(head + data.size() * 11 + 2);
  char* p = out.data() + head;
  char* const limit = out.data() + out.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) *p++ = ',';
    const std::uint32_t n = data[i];
    if (n < 10) {
      *p++ = static_cast<char>('0' + n);  // most token values are small deltas
    } else {
      p = std::to_chars(p, limit, n).ptr;
    }
  }
  *p++ = ']';
  *p++ = '}';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace qelvok::lsp::protocol
