#pragma once
// The process's one log facility. Every record names its writer's module
// path as its target (for example "morvane_launcher_lib::updater::planner")
// and is written as "[date][time][target][LEVEL] message" to the console
// stream chosen at init() and to the rotating log file.
//
// Usage: log::info(log::target::kUpdater, "planned {} files", n);
//
// Logging never fails the caller: formatting problems and file errors are
// swallowed. Records below INFO are dropped before they are formatted.
// Records written before init() go to standard error (never to standard
// output, which the command-line program uses as its protocol channel).

#include <memory>
#include <string_view>

#include <fmt/core.h>
#include <spdlog/sinks/sink.h>

#include "foundation/log_targets.hpp"

namespace morvane::log {

enum class Level { Trace, Debug, Info, Warn, Error };

/// Fixed for the whole process; there are no per-module levels.
inline constexpr Level kMinimumLevel = Level::Info;

constexpr bool enabled(Level level) noexcept { return level >= kMinimumLevel; }

/// Where records go besides the file. The window logs to standard output;
/// the command-line program to standard error.
enum class Console { Stdout, Stderr, None };

struct Options {
  /// The log file's sink (the launcher's rotating file); null: no file.
  std::shared_ptr<spdlog::sinks::sink> file;
  Console console = Console::Stdout;
};

/// Sets up the destinations; call once at program start. Calling it again
/// replaces the destinations (records already being written finish on the
/// old ones). Never fails: a log file that cannot be opened only means
/// records do not reach the file.
void init(const Options& options);

/// Formats and writes one record; used by the functions below.
void write(Level level, std::string_view target, fmt::string_view format,
           fmt::format_args args) noexcept;

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, format, fmt::make_format_args(args...));
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, format, fmt::make_format_args(args...));
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, format, fmt::make_format_args(args...));
}

/// Dropped at the fixed minimum level; kept so that diagnostic calls compile.
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug)) {
    write(Level::Debug, target, format, fmt::make_format_args(args...));
  }
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Trace)) {
    write(Level::Trace, target, format, fmt::make_format_args(args...));
  }
}

}  // namespace morvane::log
