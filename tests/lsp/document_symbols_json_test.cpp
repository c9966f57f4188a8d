// The hierarchical outline is written as JSON text directly from its flat form; the text must be
// byte for byte the serialization of the nested DocumentSymbol values, escapes and omitted
// members included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "lsp/protocol/navigation.hpp"

namespace qelvok::lsp::protocol {
namespace {

DocumentSymbol symbol(std::string name, std::optional<std::string> detail, std::uint32_t line,
                      std::vector<DocumentSymbol> children = {}) {
  return DocumentSymbol{std::move(name), std::move(detail), kSymbolStruct, Range{{line, 4}, {line + 2, 4294967295u}},
                        Range{{line, 4}, {line, 9}}, std::move(children)};
}

// The flat form of a list of nested symbols: each symbol, then the symbols inside it.
void flatten(const std::vector<DocumentSymbol>& list, std::vector<FlatDocumentSymbol>& out) {
  for (const auto& s : list) {
    const std::size_t at = out.size();
    out.push_back(FlatDocumentSymbol{s.name,
                                     s.detail ? std::optional<std::string_view>(*s.detail) : std::nullopt, s.kind,
                                     s.range, s.selection_range, 0});
    flatten(s.children, out);
    out[at].descendants = static_cast<std::uint32_t>(out.size() - at - 1);
  }
}

TEST(DocumentSymbolsJson, DirectTextEqualsTheSerializedValues) {
  const std::vector<std::vector<DocumentSymbol>> cases = {
      {},
      {symbol("a", std::nullopt, 0)},
      {symbol("my_events.1", "country_event", 0,
              {symbol("quoted \"name\" \\ back", "option", 1, {symbol("tab\there\nnew\x01\x1f", std::nullopt, 2)}),
               symbol("\xC3\xA9v\xC3\xA8nement", "", 5)}),
       symbol("b", std::nullopt, 9, {symbol("c", std::nullopt, 10, {symbol("d", std::nullopt, 11)})}),
       symbol("e", "key\r\f\b", 20)},
  };
  for (const auto& list : cases) {
    std::vector<FlatDocumentSymbol> flat;
    flatten(list, flat);
    EXPECT_EQ(document_symbols_json(flat), boost::json::serialize(boost::json::value_from(list)));
  }
}

}  // namespace
}  // namespace qelvok::lsp::protocol
