// Stellaris effect idioms, anywhere in a file: the old name effects set_empire_name and
// set_planet_name (QZ253, renamed to set_name by the fix), and an else written inside an if or
// else_if block, whose meaning changed with the game's version 2.1 (QZ236, QZ237).
#include <variant>

#include "validation/game_checks/stellaris.hpp"

namespace qelvok::validation::per_game::stellaris {

namespace p = parser;

namespace {
constexpr CodeRecord kQz253{"QZ253", "Consider using \"set_name\" instead for consistency"};
constexpr CodeRecord kQz236{
    "QZ236", "Nested if/else in effects was deprecated with 2.1 and will be removed in a future release"};
// Unlike QZ236, which covers an else without an if beside it, this one is for a block holding
// both.
constexpr CodeRecord kQz237{
    "QZ237", "2.1 changed nested if = { if else } behaviour in effects. Check this still works as expected"};
}  // namespace

// Walks blocks at any depth and reports a parent before its children. Each block is judged by its
// own key and its direct children only, so an else two levels down is counted for the block that
// directly contains it.
void check_effect_blocks(const FileView& view, std::span<const p::ChildRef> children, Diagnostics& out) {
  for (const p::ChildRef child : children) {
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = view.file.entry(child);
    // Entries with plain values are skipped, so a name effect is reported only when it is written
    // with a block.
    if (!std::holds_alternative<p::Block>(entry.value)) continue;
    const string_table::StringId key = entry.key.folded;
    const std::span<const p::ChildRef> inner = view.file.block(entry.value);
    // Findings stop at the end of the key rather than covering the whole block. The rename relies
    // on this too: it replaces the key and leaves the block's contents as they are.
    const Position key_end = common::key_end(view.strings, entry);

    if (key == view.words.set_empire_name || key == view.words.set_planet_name) {
      ValidationDiagnostic found = ctx::make_diagnostic(view.path, kQz253.code, Severity::Information,
                                                      error_codes::code_message(kQz253), entry.start, key_end);
      found.fix = replace_fix(std::string(i18n::ui_text(i18n::UiTextKey::ActionRenameToSetName)), "set_name",
                              entry.start, key_end);
      out.push_back(std::move(found));
    }

    if (key == view.words.if_ || key == view.words.else_if) {
      // Both flags are needed before a decision, since the order of if and else inside the block
      // does not matter. For example, if = { else = { } } gives QZ236 and if = { if = { } else = {
      // } } gives QZ237, while the latter contents under else_if give nothing.
      bool has_else = false;
      bool has_if = false;
      for (const p::ChildRef c : inner) {
        has_else = has_else || common::entry_key_is(c, view.file, view.strings, "else");
        has_if = has_if || common::entry_key_is(c, view.file, view.strings, "if");
      }
      if (has_else && !has_if) {
        out.push_back(ctx::make_diagnostic(view.path, kQz236.code, Severity::Warning, error_codes::code_message(kQz236),
                                         entry.start, key_end));
      } else if (has_else && key == view.words.if_) {
        ValidationDiagnostic found = ctx::make_diagnostic(view.path, kQz237.code, Severity::Information,
                                                        error_codes::code_message(kQz237), entry.start, key_end);
        for (const p::ChildRef c : inner) {
          if (c.kind != p::ChildKind::Entry) continue;
          const p::Entry& else_entry = view.file.entry(c);
          // The first else with a block is attached as the related place. If there is none, the
          // finding is still reported, just without that pointer.
          if (!std::holds_alternative<p::Block>(else_entry.value) || else_entry.key.folded != view.words.else_)
            continue;
          found = with_related(std::move(found), "this else changed which if it binds to", else_entry.start,
                               common::key_end(view.strings, else_entry));
          break;
        }
        out.push_back(std::move(found));
      }
    }

    // Runs whatever was reported above, so a chain of nested ifs can yield one finding per level.
    check_effect_blocks(view, inner, out);
  }
}

}  // namespace qelvok::validation::per_game::stellaris
