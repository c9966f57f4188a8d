#include "lsp/protocol/semantic_tokens_json.hpp"

#include <charconv>

#include <boost/json/serialize.hpp>

namespace qelvok::lsp::protocol {
namespace {

std::size_t decimal_digits(std::uint32_t n) noexcept {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::string semantic_tokens_json(const std::optional<std::string_view>& result_id,
                                 std::span<const std::uint32_t> data) {
  std::string out = "{";
  if (result_id) {
    out += R"("resultId":)";
    out += boost::json::serialize(*result_id);
    out += ',';
  }
  out += R"("data":[)";
  // The exact length is counted first (digits, commas and the closing "]}"), so the text is sized
  // once and written through a pointer.
  std::size_t length = data.empty() ? 2 : 1;  // "]}" and one comma fewer than values
  for (const std::uint32_t n : data) length += decimal_digits(n) + 1;
  const std::size_t head = out.size();
  out.resize(head + length);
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
  return out;
}

}  // namespace qelvok::lsp::protocol
