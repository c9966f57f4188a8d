#pragma once

// Rules reload: loads the rules directory on the blocking pool, reports the findings (log lines,
// one popup per distinct set of findings, diagnostics on the rules files) and installs the new
// rule set when the load could read everything and is still current.
//
// Until the editor has sent "initialized" every message and publication of a reload is queued
// in the server state, in the order it was produced, and delivered by the initialized handler.
// Overlapping reloads each take a sequence number; only the newest one started may install, so
// an older load that finishes late never replaces newer rules.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "rules/load.hpp"
#include "runtime/runtime.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct PendingClientMessage;
}

namespace qelvok::lsp::config {

// Loads the rules below `rules_dir` within `budget` and installs them when nothing failed to be
// read and `rules_dir` is still the configured directory and this the newest reload. True when
// the rules were installed.
rt::Task<bool> reload_rules(std::shared_ptr<ServerHandle> handle, std::filesystem::path rules_dir,
                            rules::ScanBudget budget);

// What runs the load; `rules::load_rules` unless a test substitutes it.
using RulesLoader = std::function<rules::LoadedRules(
    const std::filesystem::path&, const string_table::StringTable&, const rules::ScanBudget&)>;

// `reload_rules` with the given loader.
rt::Task<bool> reload_rules_with(std::shared_ptr<ServerHandle> handle, std::filesystem::path rules_dir,
                                 rules::ScanBudget budget, RulesLoader loader);

// Makes `rules` the shared rule set with a new scope registry (none when the game key names no
// game) unless a newer reload than `sequence` installed already; then rebuilds the rule-derived
// caches' inputs. False when it was not installed.
bool install_rules(const ServerHandle& handle, rules::RuleSet rules, std::uint64_t sequence);

// Appends one Error log line per finding, "{path}:{line}:{column}: {code}: {message}", in order.
// The caller holds the pending-messages lock.
void append_finding_lines(std::vector<PendingClientMessage>& pending,
                          const std::vector<rules::RulesDiagnostic>& findings);

}  // namespace qelvok::lsp::config
