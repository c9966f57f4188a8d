/*
 * Answers completionItem/resolve by looking the item's key up in the rules and the type index and
 * writing what it finds into the item's own JSON object. The handler first waits for its ordering
 * slot, then reads the shared state under two separate read locks, and edits nothing but the item.
 */
#include "lsp/completion/resolve.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

#include "analysis/completion/resolve.hpp"
#include "lsp/completion/request.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::completion::resolve {

namespace json = boost::json;
namespace ar = analysis::completion::resolve;

rt::Task<jsonrpc::RequestResult> resolve_item(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                              json::value item) {
  ServerState& state = *handle->state;
  co_await server::await_prior_notifications(slot, state.notification_ordering);
  const auto start = std::chrono::steady_clock::now();
  bool hit = false;
  if (auto* object = item.if_object()) {
    const json::value* data = object->if_contains("data");
    const json::value* label = object->if_contains("label");
    if (data != nullptr && data->is_string() && label != nullptr && label->is_string()) {
      if (const auto key = ar::parse_resolve_key(std::string_view(data->as_string()))) {
        // The shared_ptr copy keeps this rule set alive through the lookup even if state.rule_set
        // is replaced meanwhile, so rules_mutex is held only for the copy.
        std::shared_ptr<const rules::RuleSet> rules;
        {
          std::shared_lock lock(state.rules_mutex);
          rules = state.rule_set;
        }
        ar::Resolved resolved;
        {
          // The type index goes in as a raw pointer, so this lock must last for the whole lookup.
          std::shared_lock info(state.workspace_info_mutex);
          resolved = ar::resolve_key(*key, std::string_view(label->as_string()), rules.get(),
                                     state.workspace_info.type_index.get());
        }
        // Adding a member can move the object's storage, so data and label must not be read from
        // here on.
        if (resolved.detail) (*object)["detail"] = *resolved.detail;
        if (resolved.documentation) (*object)["documentation"] = *resolved.documentation;
        hit = resolved.hit();
      }
    }
  }
  const std::uint64_t resolve_us = request::micros(std::chrono::steady_clock::now() - start);
  if (profiling::is_enabled(profiling::Level::Info, "qelvok_completion")) {
    profiling::event(profiling::Level::Info, "qelvok_completion", "", {{"resolve_us", resolve_us}, {"hit", hit}});
  }
  co_return std::move(item);
}

}  // namespace qelvok::lsp::completion::resolve
