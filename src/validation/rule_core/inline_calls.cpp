#include "validation/rule_core/inline_calls.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "validation/common.hpp"
#include "validation/ctx.hpp"
#include "validation/diagnostic.hpp"
#include "validation/inline_scripts.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::validation::rule_core::inline_calls {
namespace {

namespace p = parser;
namespace is = inline_script;

struct CallSite {
  Position start;
  Position key_end;
};

void report(const ValidationContext& context, const CallSite& site, const is::InlineScriptError& error,
            Diagnostics& out) {
  out.push_back(ctx::make_diagnostic(context, "QZ274", Severity::Error,
                                     error_codes::code_message(CodeRecord{"QZ274", "{}"}, {is::display_error(error)}),
                                     site.start, site.key_end));
}

// The script name and parameters of a call block. The last "script" entry names the script; a
// quoted name counts without its quotes, so `script = "a/b"` calls a/b and `script = ""` names
// nothing.
struct CallArguments {
  std::string script;
  is::Parameters parameters;
};

CallArguments read_arguments(const ValidationContext& context, std::span<const p::ChildRef> children) {
  CallArguments arguments;
  for (const p::ChildRef child : children) {
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = context.file->entry(child);
    const std::string key = ctx::text_of(context, entry.key.exact);
    std::string value = common::value_to_string(entry.value, *context.strings);
    if (key.size() == 6 && matching::ascii_iequals(key, "script")) {
      if (std::holds_alternative<p::Quoted>(entry.value) && value.size() >= 2 && value.front() == '"' &&
          value.back() == '"')
        value = value.substr(1, value.size() - 2);
      arguments.script = std::move(value);
      continue;
    }
    arguments.parameters.insert_or_assign(is::normalize_separators(key), std::move(value));
  }
  return arguments;
}

void add_counts(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& from) {
  for (std::size_t i = 0; i < into.size() && i < from.size(); ++i) into[i] += from[i];
}

// Pops the call stack when the nested walk ends, however it ends.
struct StackFrame {
  std::vector<std::string>& stack;
  StackFrame(std::vector<std::string>& s, std::string name) : stack(s) { stack.push_back(std::move(name)); }
  ~StackFrame() { stack.pop_back(); }
  StackFrame(const StackFrame&) = delete;
  StackFrame& operator=(const StackFrame&) = delete;
};

// A copy of the context with empty per-run caches. The caller's caches are swapped aside
// rather than copied (a swap keeps their elements where they are) and put back afterwards.
ValidationContext without_caches(ValidationContext& context) {
  struct Aside {
    ValidationContext& context;
    decltype(ValidationContext::merged_rules_cache) merged;
    decltype(ValidationContext::alias_memo) memo;
    explicit Aside(ValidationContext& c) : context(c) {
      std::swap(merged, context.merged_rules_cache);
      std::swap(memo, context.alias_memo);
    }
    ~Aside() {
      std::swap(merged, context.merged_rules_cache);
      std::swap(memo, context.alias_memo);
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
  } aside(context);
  return context;
}

}  // namespace

void expand_call(ValidationContext& context, const p::Entry& call, const rules::RuleList& rules,
                 CardinalityTable& table, game::ScopeStack* scope, ChildCounts& counts, Diagnostics& out) {
  if (context.inline_scripts == nullptr) return;
  const CallSite site{call.start, ctx::key_end(call, "inline_script", *context.strings)};
  InlineScriptState& state = *context.inline_state;
  if (state.error_tag != 2) return;  // the budget was spent earlier in this run
  std::vector<std::string>& stack = *context.inline_stack;
  if (stack.empty()) {
    state.call_site_tag = 1;
    state.call_site_start = site.start;
    state.call_site_end = site.key_end;
  }
  if (state.remaining == 0) {
    state.error_tag = 1;
    if (state.call_site_tag != 2) {
      state.error_start = state.call_site_start;
      state.error_end = state.call_site_end;
    } else {
      state.error_start = site.start;
      state.error_end = site.key_end;
    }
    return;
  }
  --state.remaining;

  if (!std::holds_alternative<p::Block>(call.value)) {
    report(context, site, {is::ErrorKind::NotBlock, {}}, out);
    return;
  }
  CallArguments arguments = read_arguments(context, context.file->block(call.value));
  if (arguments.script.empty()) {
    report(context, site, {is::ErrorKind::MissingScript, {}}, out);
    return;
  }
  std::string name = is::normalize_separators(arguments.script);
  if (!stack.empty()) {
    if (std::find(stack.begin(), stack.end(), name) != stack.end()) {
      report(context, site, {is::ErrorKind::CallsItself, arguments.script}, out);
      return;
    }
    if (stack.size() >= is::kMaxNesting) {
      report(context, site, {is::ErrorKind::TooDeep, arguments.script}, out);
      return;
    }
  }
  const InlineScriptEntry* script = is::find_script(*context.inline_scripts, name);
  if (script == nullptr || script->file == nullptr) {
    report(context, site, {is::ErrorKind::UnknownScript, arguments.script}, out);
    return;
  }
  // Held for the walk: the copied tree still refers to ids of the script's own overlay.
  const std::shared_ptr<const p::ParsedFile> source = script->file;
  const std::string& script_path = script->path;

  p::ParsedFile grafted;
  grafted.children =
      is::graft_children(*source, source->children, *context.strings, arguments.parameters, grafted);
  grafted = p::ast::replace_overlay(std::move(grafted), context.strings->overlay);

  Diagnostics inner;
  {
    StackFrame frame(stack, std::move(name));
    // The same run seen through the script: shared budgets, collector, call stack and cancel
    // flag; its own copy of the variables set so far; caches of its own.
    ValidationContext nested = without_caches(context);
    nested.file = &grafted;
    const ChildCounts added = count_and_validate_children(nested, grafted.children, rules, table, scope, inner);
    add_counts(counts.leaf_value_counts, added.leaf_value_counts);
    add_counts(counts.value_clause_counts, added.value_clause_counts);
  }

  for (ValidationDiagnostic& diagnostic : inner) {
    diagnostic.message = fmt::format("{} (in {}:{})", diagnostic.message, script_path, diagnostic.start.line);
    diagnostic.start = site.start;
    diagnostic.end = site.key_end;
    diagnostic.fix.reset();
    diagnostic.related.clear();
    out.push_back(std::move(diagnostic));
  }
}

}  // namespace qelvok::validation::rule_core::inline_calls
