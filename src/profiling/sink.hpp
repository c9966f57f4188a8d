// Internal to the profiling component: installing a filter with an spdlog sink.
#pragma once

#include <memory>

#include <spdlog/sinks/sink.h>

#include "profiling/log.hpp"

namespace qelvok::profiling::detail {

// The line layout: UTC timestamp with microseconds, the level right-aligned in five columns
// (coloured where the sink colours), then the rest of the line.
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Installs `filter` writing to `sink` as the process-wide logger; false when one is installed.
bool install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace qelvok::profiling::detail
