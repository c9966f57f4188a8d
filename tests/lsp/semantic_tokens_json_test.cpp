// The semantic-token answer written as text is the serialised answer value, with and without a
// result id, with no data and with values of every width.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lsp/protocol/doc_features.hpp"
#include "lsp/protocol/semantic_tokens_json.hpp"

namespace {

namespace json = boost::json;
using qelvok::lsp::protocol::SemanticTokens;
using qelvok::lsp::protocol::semantic_tokens_json;

TEST(SemanticTokensJson, IsTheSerialisedAnswer) {
  const std::vector<std::uint32_t> wide{0, 9, 10, 99, 100, 65535, 1000000, 4294967295u, 7};
  const SemanticTokens cases[] = {{std::nullopt, {}}, {"0", {}}, {"17", {1, 2, 3, 4, 5}}, {"4\"2", wide},
                                  {std::nullopt, wide}};
  for (const auto& c : cases) {
    const std::optional<std::string_view> id =
        c.result_id ? std::optional<std::string_view>(*c.result_id) : std::nullopt;
    EXPECT_EQ(semantic_tokens_json(id, c.data), json::serialize(json::value_from(c)));
  }
}

}  // namespace
