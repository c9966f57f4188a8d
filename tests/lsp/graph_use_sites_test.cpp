// The entity graph's use-site search against a server state: open documents answer from their
// current trees, every other file from the workspace info's reference maps, within one cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lsp/commands/graph_sources.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

class GraphUseSites : public WorkspaceFixture {
 protected:
  void load_rules() {
    install_rules("tests/fixtures/pipeline/rules");
  }
  // Files the text as the workspace index holds it for a file on disk.
  void index(const std::string& relative, const std::string& text) {
    index_on_disk(relative, text);
  }
  // Opens the document with `text`, and a tree of it unless `with_tree` is false.
  void open_with(const std::string& relative, const std::string& text, bool with_tree = true) {
    auto doc = OpenDocument::opened(std::make_shared<const std::string>(text), 1);
    if (with_tree) {
      doc.tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(text, state_->strings));
      doc.tree_version = 1;
    }
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(uri(relative), std::move(doc), 0).has_value());
  }
  // "file-name:line.column" of every site, and the omitted count.
  std::pair<std::vector<std::string>, std::uint64_t> uses(const std::string& name, std::uint64_t cap) {
    const auto sources = graph::graph_sources(*state_, nullptr);
    auto [sites, omitted] = sources.use_sites_of("event", name, cap);
    std::vector<std::string> out;
    for (const auto& site : sites) {
      out.push_back(site.file.substr(site.file.rfind('/') + 1) + ":" + std::to_string(site.position.line) + "." +
                    std::to_string(site.position.column));
    }
    return {out, omitted};
  }
};

using Sites = std::vector<std::string>;

TEST_F(GraphUseSites, OpenDocumentsAnswerFromTheirTreesAndTheIndexForTheRest) {
  load_rules();
  index("events/a.txt", "ev_a = { }\n");
  index("events/b.txt", "ev_b = { fire = ev_a }\n");
  // Indexed with a use, open with another text: only the open tree counts.
  index("events/c.txt", "ev_c = { fire = ev_a }\n");
  open_with("events/c.txt", "ev_c = { }\nev_d = {\n  fire = \"ev_a\"\n  ev_a\n  title = ev_a\n}\n");
  // Open without a tree yet: parsed for the search, so its current text counts, not its index.
  index("events/e.txt", "ev_e = { }\n");
  open_with("events/e.txt", "ev_e = { fire = ev_a }\n", false);

  // The quoted value matches; a bare value, and a value where the rules expect no event, are no use.
  // Open documents come in the store's order, before the index's sites.
  auto all = uses("ev_a", 64);
  ASSERT_EQ(all.first.size(), 3u);
  EXPECT_EQ(all.first.back(), "b.txt:1.9");
  std::sort(all.first.begin(), all.first.end());
  EXPECT_EQ(all, (std::pair<Sites, std::uint64_t>{{"b.txt:1.9", "c.txt:3.2", "e.txt:1.9"}, 0}));
  // The walk fills the cap first; the index is asked for no more than the room left, and every
  // site beyond the cap is counted.
  const auto first = uses("ev_a", 1);
  EXPECT_EQ(first.second, 2u);
  EXPECT_EQ(first.first, Sites{uses("ev_a", 64).first.front()});
  EXPECT_EQ(uses("ev_a", 0), (std::pair<Sites, std::uint64_t>{{}, 3}));
}

TEST_F(GraphUseSites, WithoutRulesOpenDocumentsAreNeitherWalkedNorAnsweredFromTheIndex) {
  load_rules();
  index("events/b.txt", "ev_b = { fire = ev_a }\n");
  index("events/c.txt", "ev_c = { fire = ev_a }\n");
  open_with("events/c.txt", "ev_c = { fire = ev_a }\n");
  {
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set.reset();
  }
  EXPECT_EQ(uses("ev_a", 64), (std::pair<Sites, std::uint64_t>{{"b.txt:1.9"}, 0}));
}

}  // namespace
}  // namespace qelvok::lsp::test
