/*
 * Walks a parsed file twice from its top-level entries, first for icon texts and then for
 * redundant blocks, so icon findings come before the others. Both walks recurse through nested
 * blocks and share a small context of references: the file, the string table, the path and the
 * keyword ids. Keys are mostly matched by folded id, which costs one integer comparison per entry.
 * The path matters only for one extra icon location, which is searched in graphics database files
 * alone.
 */
#include "validation/game_checks/hoi4.hpp"

#include <algorithm>
#include <variant>

#include "support/unicode.hpp"
#include "support/text.hpp"

namespace qelvok::validation::per_game::hoi4 {

namespace p = parser;
namespace st = string_table;

namespace {

constexpr CodeRecord kQz284{"QZ284",
                            "Icon \"{}\" is a raw texture path; use a GFX_ sprite registered in interface/*.gfx. Raw "
                            "paths crash the air battle window on macOS and Linux."};
constexpr CodeRecord kQz280{"QZ280", "{} = { always = ... } matches the default and can be removed"};

// Folded keyword ids for one check_file call; they stay zero until that function fills them in.
struct Words {
  st::StringId create_equipment_variant = 0;
  st::StringId pool = 0;
  st::StringId allowed_civil_war = 0;
};

// Holds references except for the flag, so it must not outlive the check_file call that builds it.
// Words is seen through a reference as well, so an id assigned after construction is visible to
// later walks.
struct Context {
  const p::ParsedFile& file;
  const st::StringTable& strings;
  const SharedPath& path;
  const Words& words;
  bool graphics_database = false;
};

// Null for comments, bare values and entries whose value is not a block. A non-null result points
// into the parsed file and its value can be passed straight to file.block.
const p::Entry* block_entry(const p::ParsedFile& file, p::ChildRef child) {
  if (child.kind != p::ChildKind::Entry) return nullptr;
  const p::Entry& entry = file.entry(child);
  return std::holds_alternative<p::Block>(entry.value) ? &entry : nullptr;
}

// Only texts are icons worth checking: tokens and quoted strings, with their stored text.
void check_icon_value(const Context& context, const p::Value& value, Position start, Position end,
                      Diagnostics& out) {
  // The exact text is taken instead of the folded one so that the message shows the icon in the
  // case it was written in.
  st::StringId id = 0;
  if (const auto* token = std::get_if<p::Token>(&value))
    id = token->text.exact;
  else if (const auto* quoted = std::get_if<p::Quoted>(&value))
    id = quoted->text.exact;
  else
    return;
  check_raw_icon_path(common::text_of(context.strings, id), start, end, context.path, out);
}

// Visits blocks at any depth, parents before their children. A create_equipment_variant block has
// its direct icon entries checked, and a pool block its icons lists; the walk then descends in
// either case, so variants nested in other blocks are found too.
void check_icons(const Context& context, std::span<const p::ChildRef> children, Diagnostics& out) {
  for (const p::ChildRef child : children) {
    const p::Entry* entry = block_entry(context.file, child);
    if (entry == nullptr) continue;
    const std::span<const p::ChildRef> inner = context.file.block(entry->value);
    if (entry->key.folded == context.words.create_equipment_variant) {
      for (const p::ChildRef c : inner) {
        if (!common::entry_key_is(c, context.file, context.strings, "icon")) continue;
        const p::Entry& icon = context.file.entry(c);
        check_icon_value(context, icon.value, icon.start, ctx::entry_end(icon), out);
      }
    }
    // Outside the graphics database a pool block gets no icon check of its own and is merely
    // walked through.
    if (context.graphics_database && entry->key.folded == context.words.pool) {
      for (const p::ChildRef c : inner) {
        const p::Entry* icons = block_entry(context.file, c);
        if (icons == nullptr || common::text_of(context.strings, icons->key.folded) != "icons") continue;
        for (const p::ChildRef item : context.file.block(icons->value)) {
          // The icons are plain list items here, not keyed entries. For icons = { "gfx/a.dds"
          // GFX_b } both items are checked and only the first is reported.
          if (item.kind != p::ChildKind::BareValue) continue;
          const p::BareValue& bare = context.file.bare_value(item);
          check_icon_value(context, bare.value, bare.start, bare.end, out);
        }
      }
    }
    check_icons(context, inner, out);
  }
}

// allowed_civil_war = { always = no } (comments aside) says what the game assumes anyway.
bool restates_default(const p::ParsedFile& file, const st::StringTable& strings, std::span<const p::ChildRef> block) {
  // Unset until the single permitted entry has been seen, which separates a block without always
  // from one that says no.
  std::optional<bool> always;
  for (const p::ChildRef child : block) {
    if (child.kind == p::ChildKind::Comment) continue;
    if (child.kind == p::ChildKind::BareValue) return false;
    const p::Entry& entry = file.entry(child);
    const auto* flag = std::get_if<p::Bool>(&entry.value);
    // Anything beyond one always entry with a boolean makes the block meaningful. In { always = no
    // tag = GER } the second entry arrives with the optional already set, so the answer is false.
    // A repeated always is refused in the same way.
    if (always || flag == nullptr || common::text_of(strings, entry.key.folded) != "always") return false;
    always = flag->value;
  }
  // A block of comments alone leaves the optional unset and is not reported; { always = yes } is
  // set but differs from the default.
  return always.has_value() && !*always;
}

// Uses the same recursive walk as check_icons, so the block is found wherever it is nested.
void check_redundant_defaults(const Context& context, std::span<const p::ChildRef> children, Diagnostics& out) {
  for (const p::ChildRef child : children) {
    const p::Entry* entry = block_entry(context.file, child);
    if (entry == nullptr) continue;
    const std::span<const p::ChildRef> inner = context.file.block(entry->value);
    if (entry->key.folded == context.words.allowed_civil_war && !inner.empty() &&
        restates_default(context.file, context.strings, inner)) {
      const std::string key = common::text_of(context.strings, entry->key.folded);
      const Position end = ctx::entry_end(*entry);
      ValidationDiagnostic found = ctx::make_diagnostic(context.path, kQz280.code, Severity::Information,
                                                      error_codes::code_message(kQz280, {key}), entry->start, end);
      const std::string_view arguments[] = {key};
      // The replacement text is empty and spans the whole entry, key included, so applying the fix
      // deletes it.
      found.fix = replace_fix(
          i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::ActionRemoveRedundant), arguments), "",
          entry->start, end);
      out.push_back(std::move(found));
    }
    check_redundant_defaults(context, inner, out);
  }
}

using support::trim_white_space;

}  // namespace

bool is_graphics_database_file(std::string_view path) {
  // The comparison ignores ASCII case and treats both slash styles alike. The parts collected
  // below are views into this string, so it must stay unchanged once splitting begins.
  std::string lowered(path);
  support::ascii_lower_in_place(lowered);
  if (!lowered.ends_with(".txt")) return false;
  std::replace(lowered.begin(), lowered.end(), '\\', '/');
  std::vector<std::string_view> parts;
  std::string_view rest = lowered;
  while (true) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  constexpr std::string_view kRun[] = {"gfx", "interface", "equipmentdesigner", "graphic_db"};
  // The four folder names must be consecutive but may start at any depth. For
  // mod/gfx/interface/equipmentdesigner/graphic_db/a.txt there are six parts and the match is at i
  // = 1. The last part ends in .txt, so it can never stand in for graphic_db.
  for (std::size_t i = 0; i + 4 <= parts.size(); ++i) {
    if (std::equal(std::begin(kRun), std::end(kRun), parts.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  return false;
}

void check_raw_icon_path(std::string_view text, Position start, Position end, const SharedPath& path,
                         Diagnostics& out) {
  // Stored text may still carry its quotes. They are removed only as a pair, and before trimming,
  // so that blanks just inside them go as well.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.front() == '@') return;
  // These characters mark a scripted form wherever they occur, while '@' counts only at the front.
  if (trimmed.find_first_of("$<[") != std::string_view::npos) return;
  std::string lowered(trimmed);
  support::ascii_lower_in_place(lowered);
  if (lowered.size() <= 3) return;
  // Lower-casing makes the test case-blind, yet the slash keeps sprite names out: GFX_tank becomes
  // gfx_tank and passes, while GFX/tank matches. The message still quotes the trimmed text in its
  // original case.
  if (!(lowered.starts_with("gfx/") || lowered.ends_with(".dds") || lowered.ends_with(".tga") ||
        lowered.ends_with(".png")))
    return;
  out.push_back(ctx::make_diagnostic(path, kQz284.code, Severity::Warning, error_codes::code_message(kQz284, {trimmed}),
                                   start, end));
}

void check_file(const p::ParsedFile& file, const st::StringTable& strings, const SharedPath& path,
                Diagnostics& out) {
  Words words;
  words.create_equipment_variant = st::intern_with_overlay(strings, "create_equipment_variant").folded;
  words.pool = st::intern_with_overlay(strings, "pool").folded;
  // A null path simply means the file is not treated as part of the graphics database.
  const Context context{file, strings, path, words, path != nullptr && is_graphics_database_file(*path)};
  check_icons(context, file.children, out);
  // Assigned after the context was built, but before the walk that reads it through the context's
  // reference.
  words.allowed_civil_war = st::intern_with_overlay(strings, "allowed_civil_war").folded;
  check_redundant_defaults(context, file.children, out);
}

}  // namespace qelvok::validation::per_game::hoi4
