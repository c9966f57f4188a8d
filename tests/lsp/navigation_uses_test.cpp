// An entity's uses as navigation collects them from a server state: a value reached through an
// alias is a use like any other, a file yields the same uses open (with or without a tree yet)
// as closed, and the cursor on a definition's own name names that instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lsp/core/state.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

using Sites = std::vector<std::string>;

class NavigationUses : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    install_rules("tests/fixtures/alias_uses/rules");
  }
  // Files the text as the workspace index holds it for a file on disk.
  void index(const std::string& relative, const std::string& text) {
    index_on_disk(relative, text);
  }
  enum class Open { WithTree, WithoutTree };
  void open_with(const std::string& relative, const std::string& text, Open how) {
    auto doc = OpenDocument::opened(std::make_shared<const std::string>(text), 1);
    if (how == Open::WithTree) {
      doc.tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(text, state_->strings));
      doc.tree_version = 1;
    }
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(uri(relative), std::move(doc), 0).has_value());
  }
  void close(const std::string& relative) {
    std::lock_guard lock(state_->document_store_mutex);
    state_->document_store.open.erase(uri(relative));
  }
  // "file-name:line.column" of the name of every use of the scripted effect, sorted.
  Sites uses(const std::string& name) {
    Sites out;
    for (const auto& site : navigation::entity_places(*state_, "scripted_effect", name).uses) {
      const std::string& file = *site.file;
      out.push_back(file.substr(file.rfind('/') + 1) + ":" + std::to_string(site.name_range.start.line) + "." +
                    std::to_string(site.name_range.start.column));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

constexpr std::string_view kEffect = "do_thing = { }\nother = { }\n";
// Calls as a field value, through an alias whose value is a type reference, and as a key through
// a templated alias name; the last two also under a block the rules do not describe, where both
// are still read as calls: the alias's value names an instance of the type it takes.
constexpr std::string_view kCalls =
    "ev_a = {\n"
    "  call = do_thing\n"
    "  immediate = {\n"
    "    run_effect = do_thing\n"
    "    do_thing = yes\n"
    "    run_effect = other\n"
    "    add_gold = 1\n"
    "    1 = {\n"
    "      run_effect = do_thing\n"
    "      do_thing = yes\n"
    "    }\n"
    "  }\n"
    "}\n";

TEST_F(NavigationUses, AliasValuesAndTemplatedKeysAreUsesTheSameOpenOrClosed) {
  index("common/scripted_effects/e.txt", std::string(kEffect));
  index("events/a.txt", std::string(kCalls));
  const Sites expected{"a.txt:10.6", "a.txt:2.9", "a.txt:4.17", "a.txt:5.4", "a.txt:9.19"};
  EXPECT_EQ(uses("do_thing"), expected) << "closed: the reference records";
  open_with("events/a.txt", std::string(kCalls), Open::WithTree);
  EXPECT_EQ(uses("do_thing"), expected) << "open: the walk of its tree";
  close("events/a.txt");
  open_with("events/a.txt", std::string(kCalls), Open::WithoutTree);
  EXPECT_EQ(uses("do_thing"), expected) << "just opened: parsed for the search";
  EXPECT_EQ(uses("other"), Sites{"a.txt:6.17"});
  EXPECT_EQ(uses("DO_THING"), expected) << "any letter case";
}

TEST_F(NavigationUses, TheCursorOnADefinitionsNameNamesThatInstance) {
  index("common/scripted_effects/e.txt", std::string(kEffect));
  const std::string events = "ev_one = {\n  call = do_thing\n}\n";
  const std::string characters = "c_block = {\n  id = \"hero_one\"\n}\n";
  open_with("events/a.txt", events, Open::WithoutTree);
  open_with("common/characters/c.txt", characters, Open::WithoutTree);
  auto symbol = [&](const std::string& relative, std::uint32_t line, std::uint32_t character) {
    std::optional<navigation::CursorSymbol> out;
    run([&]() -> rt::Task<void> {
      auto query = navigation::symbol_at_position(*handle_, uri(relative), line, character, relative);
      out = co_await std::move(query);
    });
    return out;
  };
  using S = std::optional<navigation::CursorSymbol>;
  EXPECT_EQ(symbol("events/a.txt", 0, 3), (S{{"event", "ev_one"}}));
  EXPECT_EQ(symbol("events/a.txt", 1, 12), (S{{"scripted_effect", "do_thing"}}));
  // A type named by a field: its value names the instance (quotes dropped), the block's key not.
  EXPECT_EQ(symbol("common/characters/c.txt", 1, 9), (S{{"character", "hero_one"}}));
  EXPECT_EQ(symbol("common/characters/c.txt", 0, 2), S{});
}

}  // namespace
}  // namespace qelvok::lsp::test
