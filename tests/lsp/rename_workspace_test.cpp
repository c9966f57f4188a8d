// Renames against a server state over a small mod on disk (tests/fixtures/rename/rules): the
// refusals of an entity rename, definitions taken from the unsaved text of open documents, the
// localisation-key rename of a key written in mixed case (a case-only rename among them) and of a
// key only the base game defines, and the declarations of a key found in open and closed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lsp/loc/loc_locations.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/rename/edit_guard.hpp"
#include "lsp/rename/entity_edits.hpp"
#include "lsp/rename/loc_key_edits.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace rename_workspace_test {

using analysis::rename::FileEdits;
using analysis::rename::RenameError;

constexpr std::string_view kRenameRules = "tests/fixtures/rename/rules";

// A file's edits as "line:start-end=>text", by the file's name.
using EditsByFile = std::map<std::string, std::vector<std::string>>;

std::string file_name(std::string_view uri) { return std::string(uri.substr(uri.rfind('/') + 1)); }

std::string edit_text(std::uint32_t line, std::uint32_t start, std::uint32_t end, std::string_view text) {
  return std::to_string(line) + ":" + std::to_string(start) + "-" + std::to_string(end) + "=>" + std::string(text);
}

class RenameWorkspace : public WorkspaceFixture {
 public:
  void load_rules(std::string_view dir = kRenameRules) {
    install_rules(std::string(dir));
  }
  // Files `text` into the workspace index under the file's URI, as a scan of the disk would.
  void index(const std::string& relative, const std::string& text) {
    index_on_disk(relative, text);
  }
  void add(const std::string& relative, const std::string& text) {
    write(relative, text);
    index(relative, text);
  }
  void save(const std::string& relative, const std::string& text) { write(relative, text); }
  void drop_rules() {
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set.reset();
  }
  void open_text(const std::string& relative, const std::string& text, bool with_hash = true) {
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store
                     .insert_open_document(uri(relative), OpenDocument::opened(std::make_shared<const std::string>(text), 1), 7)
                     .has_value());
    if (!with_hash) state_->document_store.text_hashes.erase(uri(relative));
  }

  std::variant<EditsByFile, RenameError> collect(std::string context, std::string old_name, std::string new_name) {
    std::variant<std::vector<FileEdits>, RenameError> result;
    run([&]() -> rt::Task<void> {
      auto collecting = rename::collect_entity_edits(*handle_, context, old_name, new_name);
      result = co_await std::move(collecting);
    });
    if (auto* error = std::get_if<RenameError>(&result)) return *error;
    EditsByFile out;
    for (const auto& file : std::get<0>(result)) {
      auto& list = out[file_name(file.uri)];
      for (const auto& e : file.edits) {
        list.push_back(edit_text(e.range.start_line, e.range.start_character, e.range.end_character, e.new_text));
      }
      std::sort(list.begin(), list.end());
    }
    return out;
  }

  std::variant<EditsByFile, RenameError, rename::NotApplicable> rename_key(const std::string& relative,
                                                                           std::string old_key, std::string new_name) {
    rename::KeyRenameOutcome outcome;
    const auto versions = rename::capture_document_versions(*state_);
    run([&]() -> rt::Task<void> {
      auto renaming = rename::rename_localisation_key(*handle_, uri(relative), old_key, new_name, versions);
      outcome = co_await std::move(renaming);
    });
    if (auto* error = std::get_if<RenameError>(&outcome)) return *error;
    if (std::holds_alternative<rename::NotApplicable>(outcome)) return rename::NotApplicable{};
    EditsByFile out;
    for (const auto& document : std::get<protocol::RenameWorkspaceEdit>(outcome).documents) {
      auto& list = out[file_name(document.uri)];
      for (const auto& e : document.edits) {
        list.push_back(edit_text(e.range.start.line, e.range.start.character, e.range.end.character, e.new_text));
      }
      std::sort(list.begin(), list.end());
    }
    return out;
  }

  void know_loc_keys(const std::string& relative, std::initializer_list<std::string> keys) {
    std::unique_lock lock(state_->localisation_entries_mutex);
    for (const auto& key : keys) state_->localisation_entries[uri(relative)].insert(key);
  }
  void locate_key(const std::string& key, const std::string& file_uri, std::uint32_t line, bool base_game) {
    std::unique_lock lock(state_->loc_locations_mutex);
    if (base_game) {
      state_->loc_locations->append_base_game_location(index::SharedText(key), index::SharedText(file_uri), line);
    } else {
      state_->loc_locations->insert_key(index::SharedText(key), index::SharedText(file_uri), line, true);
    }
  }
};

RenameError cancelled(std::string_view reason) { return RenameError{-32803, "Rename cancelled: " + std::string(reason)}; }

constexpr std::string_view kTechnologies = "tech_a = {\n}\ntech_b = {\n    prerequisite = tech_a\n}\n";

// Each refusal of an entity rename, on its own workspace: nothing is edited.
TEST_F(RenameWorkspace, EntityRenameRefusals) {
  const auto unlocated = [this](int count, const std::string& file, int line, int character) {
    return RenameError{-32803, "Rename cancelled: " + std::to_string(count) +
                                   " reference(s) to 'tech_a' could not be located in text, the first in " + uri(file) +
                                   " at line " + std::to_string(line) + ", character " + std::to_string(character) +
                                   "; rename is limited to indexed references."};
  };
  struct Case {
    std::string name;
    std::function<void(RenameWorkspace&)> setup;
    std::string context;
    std::string old_name;
    RenameError expected;
  };
  const std::vector<Case> cases = {
      {"no rules loaded",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
         t.drop_rules();
       },
       "technology", "tech_a", cancelled("entity rules are not loaded")},
      {"rules without the entity's type",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
         t.load_rules("tests/fixtures/navigation/rules");
       },
       "technology", "tech_a", cancelled("entity rules could not be located")},
      {"a definition that cannot be read",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.index("common/technologies/t.txt", std::string(kTechnologies));
       },
       "technology", "tech_a", unlocated(2, "common/technologies/t.txt", 0, 0)},
      {"a definition gone from its file",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
         t.save("common/technologies/t.txt", "tech_z = {\n}\n");
       },
       "technology", "tech_a", unlocated(2, "common/technologies/t.txt", 0, 0)},
      {"an entity named by its file",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/decisions/dec_a.txt", "desc = dec_a_text\n");
       },
       "decision", "dec_a", cancelled("a decision is named by its file (type_per_file); rename the file instead")},
      {"a new name another instance has",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
       },
       "technology", "tech_b", cancelled("technology 'tech_a' already exists")},
      {"an indexed reference the text no longer shows",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
         t.save("common/technologies/t.txt", "tech_a = {\n}\ntech_b = {\n    x = 1\n    prerequisite = tech_a\n}\n");
       },
       "technology", "tech_a", unlocated(1, "common/technologies/t.txt", 3, 9)},
      // The place as the editor shows it: two characters above U+FFFF and a lone carriage return
      // before it, which the parser's column 19 does not count.
      {"the place after a lone carriage return, in UTF-16",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
         t.save("common/technologies/t.txt", "tech_a = {\n}\ntech_b = {\n\xF0\x9F\x98\x80\r\xF0\x9F\x98\x80 prerequisite = tech_x\n}\n");
       },
       "technology", "tech_a", unlocated(1, "common/technologies/t.txt", 3, 22)},
      {"an open document that mentions the name but cannot be read",
       [](RenameWorkspace& t) {
         t.load_rules();
         t.add("common/technologies/t.txt", std::string(kTechnologies));
         // Without a text hash the snapshot reads it from disk, where it does not exist.
         t.open_text("common/technologies/unsaved.txt", "tech_c = {\n    prerequisite = tech_a\n}\n", false);
       },
       "technology", "tech_a", unlocated(1, "common/technologies/unsaved.txt", 1, 19)},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.setup(*this);
    const auto result = collect(c.context, c.old_name, c.old_name == "tech_b" ? "Tech_A" : "renamed");
    ASSERT_TRUE(std::holds_alternative<RenameError>(result)) << c.name;
    EXPECT_EQ(std::get<RenameError>(result), c.expected) << c.name;
  }
}

// The index still holds the saved text; the open documents' unsaved texts move the definition,
// repeat it in another case, and add one in a new document: every definition is renamed.
TEST_F(RenameWorkspace, DefinitionsComeFromTheUnsavedTexts) {
  load_rules();
  add("common/technologies/t.txt", "tech_a = {\n}\n");
  add("common/technologies/u.txt", "tech_b = {\n    prerequisite = tech_a\n}\n");
  open_text("common/technologies/t.txt", "\n\ntech_a = {\n}\nTech_A = {\n}\n");
  open_text("common/technologies/v.txt", "tech_a = {\n}\n");
  const auto result = collect("technology", "tech_a", "tech_n");
  ASSERT_TRUE(std::holds_alternative<EditsByFile>(result)) << std::get<RenameError>(result).message;
  EXPECT_EQ(std::get<EditsByFile>(result),
            (EditsByFile{{"t.txt", {"2:0-6=>tech_n", "4:0-6=>tech_n"}},
                         {"u.txt", {"1:19-25=>tech_n"}},
                         {"v.txt", {"0:0-6=>tech_n"}}}));
}

constexpr std::string_view kMixedTechnologies =
    "My_Key = {\n"
    "    note = My_Key\n"
    "}\n"
    "tech_c = {\n"
    "    prerequisite = My_Key\n"
    "    note = vanilla_key\n"
    "}\n";
constexpr std::string_view kMixedLocalisation =
    "l_english:\n"
    " My_Key:0 \"A\"\n"
    " My_Key_desc:0 \"$My_Key$\"\n";

// A key written with capitals is renamed in the script (`note = My_Key`), in the technology it is
// bound to and that technology's uses, and in the localisation file, whatever the case typed; a
// change of case only is no collision with itself. A key only the base game defines is refused.
TEST_F(RenameWorkspace, LocalisationKeysIgnoreLetterCase) {
  load_rules();
  add("common/technologies/t.txt", std::string(kMixedTechnologies));
  write("localisation/english/t_l_english.yml", std::string(kMixedLocalisation));
  know_loc_keys("localisation/english/t_l_english.yml", {"my_key", "my_key_desc"});
  const std::string loc = uri("localisation/english/t_l_english.yml");
  locate_key("my_key", loc, 1, false);
  locate_key("my_key_desc", loc, 2, false);
  // The base game defining the key as well does not matter.
  locate_key("my_key", "file:///game/localisation/v_l_english.yml", 4, true);
  locate_key("vanilla_key", "file:///game/localisation/v_l_english.yml", 5, true);

  // prepareRename's test in the script: the cursor on `note = My_Key` is on the key's coupled edit.
  const std::string script(kMixedTechnologies);
  EXPECT_EQ(rename::cursor_on_coupled_symbol(*state_, uri("common/technologies/t.txt"), script, {1, 13}, "My_Key",
                                            support::paths::TextSource::Editor),
            (std::variant<std::optional<std::string>, RenameError>{std::optional<std::string>("My_Key")}));

  for (const std::string old_key : {"My_Key", "my_key"}) {
    const auto renamed = rename_key("localisation/english/t_l_english.yml", old_key, "New_Key");
    ASSERT_TRUE(std::holds_alternative<EditsByFile>(renamed)) << old_key;
    EXPECT_EQ(std::get<EditsByFile>(renamed),
              (EditsByFile{{"t_l_english.yml", {"1:1-7=>New_Key", "2:1-12=>New_Key_desc", "2:17-23=>New_Key"}},
                           {"t.txt", {"0:0-6=>New_Key", "1:11-17=>New_Key", "4:19-25=>New_Key"}}}))
        << old_key;
  }
  const auto case_only = rename_key("localisation/english/t_l_english.yml", "My_Key", "my_key");
  ASSERT_TRUE(std::holds_alternative<EditsByFile>(case_only));
  EXPECT_EQ(std::get<EditsByFile>(case_only).at("t.txt"),
            (std::vector<std::string>{"0:0-6=>my_key", "1:11-17=>my_key", "4:19-25=>my_key"}));

  const auto vanilla = rename_key("common/technologies/t.txt", "vanilla_key", "mod_key");
  ASSERT_TRUE(std::holds_alternative<RenameError>(vanilla));
  EXPECT_EQ(std::get<RenameError>(vanilla),
            cancelled("localisation key 'vanilla_key' is defined only outside the workspace (base game or parent "
                      "mod); renaming it would leave its references without a definition"));
}

// A key's declarations are the same whether its file is open or not: open buffers compare keys as
// the index does, ignoring case, and answer under the key asked.
TEST_F(RenameWorkspace, KeyDeclarationsOpenOrClosed) {
  locate_key("my_key", uri("localisation/closed_l_english.yml"), 1, false);
  open_text("localisation/open_l_english.yml", "l_english:\n My_Key:0 \"x\"\n");
  for (const std::string key : {"my_key", "My_Key", "MY_KEY"}) {
    auto found = navigation::find_key_locations(*state_, support::TextSet{key});
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    EXPECT_EQ(found, (std::vector<navigation::LocKeyLocation>{{uri("localisation/closed_l_english.yml"), 1, key},
                                                              {uri("localisation/open_l_english.yml"), 1, key}}))
        << key;
  }
}

}  // namespace rename_workspace_test
}  // namespace qelvok::lsp::test
