// Stellaris technologies: one top-level block per technology in files directly inside
// common/technology. A technology needs a category; its research leaders need an area that
// agrees with the technology's. Some technologies count as used by their definition alone.
#include <variant>

#include "validation/game_checks/stellaris.hpp"

namespace qelvok::validation::per_game::stellaris {

namespace p = parser;
namespace st = string_table;

namespace {

constexpr CodeRecord kQz110{"QZ110", "No category found for this technology"};
constexpr CodeRecord kQz108{"QZ108", "This research_leader is missing required \"area\""};
// The leader's area fills the first placeholder and the technology's the second, so the argument
// order at the call matters.
constexpr CodeRecord kQz109{"QZ109", "This research_leader uses area {} but the technology uses area {}"};

// A category value names something: a text that is not empty once its quotes are set aside, or
// a block holding at least one bare value.
bool names_category(const FileView& view, const p::Value& value) {
  st::StringId text = 0;
  if (const auto* token = std::get_if<p::Token>(&value)) {
    text = token->text.exact;
  } else if (const auto* quoted = std::get_if<p::Quoted>(&value)) {
    text = quoted->text.exact;
  } else if (const auto* block = std::get_if<p::Block>(&value)) {
    // One bare value is enough. Comments and keyed entries do not count, so category = { } and
    // category = { a = b } both fail while category = { computing } passes.
    for (const p::ChildRef child : view.file.block(*block))
      if (child.kind == p::ChildKind::BareValue) return true;
    return false;
  } else {
    return false;
  }
  // Text made up of quotes alone, such as "", names nothing. If the table yields no text for the
  // id, the result is false as well.
  return st::with_text(view.strings, text, [](std::string_view t) {
           return t.find_first_not_of('"') != std::string_view::npos;
         }).value_or(false);
}

// The number zero, integer or float.
bool is_zero(const p::Value& value) {
  // Only parsed numbers qualify: 0 and 0.0 are zero, but a quoted "0" is not.
  if (const auto* i = std::get_if<p::Int>(&value)) return i->value == 0;
  if (const auto* f = std::get_if<p::Float>(&value)) return f->value == 0.0;
  return false;
}

// Looks for three kinds of evidence in turn and stops at the first: a telling key, a zero weight,
// or a zero factor. Only the technology's direct children are considered, apart from one step into
// weight_modifier.
bool used_by_definition(const p::ParsedFile& file, const st::StringTable& strings,
                        std::span<const p::ChildRef> children) {
  const auto any_keyed = [&](std::string_view word) {
    for (const p::ChildRef child : children)
      if (common::entry_key_is(child, file, strings, word)) return true;
    return false;
  };
  if (any_keyed("prereqfor_desc") || any_keyed("modifier") || any_keyed("feature_flags")) return true;
  // If weight is repeated, a single zero among the values suffices.
  for (const p::ChildRef child : children)
    if (common::entry_key_is(child, file, strings, "weight") && is_zero(file.entry(child).value)) return true;
  for (const p::ChildRef child : children) {
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = file.entry(child);
    if (!std::holds_alternative<p::Block>(entry.value)) continue;
    if (common::text_of(strings, entry.key.folded) != "weight_modifier") continue;
    // Just the direct factor entries count. A zero factor inside a further block of
    // weight_modifier depends on that block and is ignored.
    for (const p::ChildRef inner : file.block(entry.value))
      if (common::entry_key_is(inner, file, strings, "factor") && is_zero(file.entry(inner).value)) return true;
  }
  return false;
}

}  // namespace

// The technology's value must be a block, because it is opened without a test; check_file passes
// only such entries.
void check_technology(const FileView& view, const p::Entry& technology, Diagnostics& out) {
  const std::span<const p::ChildRef> children = view.file.block(technology.value);
  bool has_category = false;
  for (const p::ChildRef child : children) {
    // With several category entries, one that names something is enough; an empty one before it
    // does no harm.
    if (common::entry_key_is(child, view.file, view.strings, "category") &&
        names_category(view, view.file.entry(child).value)) {
      has_category = true;
      break;
    }
  }
  if (!has_category)
    out.push_back(ctx::make_diagnostic(view.path, kQz110.code, Severity::Error, error_codes::code_message(kQz110),
                                     Position{technology.start.line, 0}, std::nullopt));
  // A missing area becomes empty text, which turns off the comparison of areas below but not the
  // demand that each leader has one.
  const std::string area = common::child_value_text(children, view.file, view.strings, "area").value_or("");
  check_research_leaders(view, children, area, out);
}

// Searches at any depth, so a research_leader inside a weight_modifier or one of its nested blocks
// is found. The technology's area is passed down unchanged and every leader is compared with it.
void check_research_leaders(const FileView& view, std::span<const p::ChildRef> children,
                            std::string_view technology_area, Diagnostics& out) {
  for (const p::ChildRef child : children) {
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = view.file.entry(child);
    if (!std::holds_alternative<p::Block>(entry.value)) continue;
    const std::span<const p::ChildRef> inner = view.file.block(entry.value);
    if (entry.key.folded == view.words.research_leader) {
      const std::optional<std::string> area = common::child_value_text(inner, view.file, view.strings, "area");
      if (!area) {
        out.push_back(ctx::make_diagnostic(view.path, kQz108.code, Severity::Error, error_codes::code_message(kQz108),
                                         entry.start, common::key_end(view.strings, entry)));
      } else if (!technology_area.empty() && !common::ascii_iequals(*area, technology_area)) {
        out.push_back(ctx::make_diagnostic(view.path, kQz109.code, Severity::Information,
                                         error_codes::code_message(kQz109, {*area, technology_area}), entry.start,
                                         common::key_end(view.strings, entry)));
      }
    }
    check_research_leaders(view, inner, technology_area, out);
  }
}

std::vector<std::string> technologies_used_by_definition(const p::ParsedFile& file, const st::StringTable& strings,
                                                         std::string_view path) {
  std::vector<std::string> names;
  // The folder is tested here because mark_technology_usages calls this for Stellaris files from
  // any folder.
  if (!common::in_folder(path, "common/technology")) return names;
  for (const p::ChildRef child : file.children) {
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = file.entry(child);
    if (!std::holds_alternative<p::Block>(entry.value)) continue;
    // Names come out in file order, and a technology defined twice in the file can be listed
    // twice.
    if (used_by_definition(file, strings, file.block(entry.value)))
      names.push_back(common::text_of(strings, entry.key.folded));
  }
  return names;
}

}  // namespace qelvok::validation::per_game::stellaris
