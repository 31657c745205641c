#include "foundation/log.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/log_format.hpp"

namespace morvane::log {
namespace {

/// One logger for every target: the target travels in each record's
/// logger-name field, so no per-target logger needs to be created or cached.
class TargetLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;

  void write_record(const spdlog::details::log_msg& msg) { sink_it_(msg); }
};

spdlog::level::level_enum to_spdlog(Level level) noexcept {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

/// A line on standard error, for the facility's own troubles and records
/// written before init().
void write_stderr_line(std::string_view line) noexcept {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

/// Never destroyed, so that code running during static destruction can
/// still log without touching a dead object.
std::atomic<std::shared_ptr<TargetLogger>>& current_logger() {
  static auto* logger = new std::atomic<std::shared_ptr<TargetLogger>>();
  return *logger;
}

}  // namespace

void init(const Options& options) {
  std::vector<spdlog::sink_ptr> sinks;
  switch (options.console) {
    case Console::Stdout:
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
      break;
    case Console::Stderr:
      sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
      break;
    case Console::None:
      break;
  }
  if (options.file) sinks.push_back(options.file);

  auto logger = std::make_shared<TargetLogger>("morvane", sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<LineFormatter>());
  logger->set_level(to_spdlog(kMinimumLevel));
  // Every record is flushed as it is written, so a crash loses nothing.
  logger->flush_on(to_spdlog(kMinimumLevel));
  logger->set_error_handler([](const std::string& message) {
    write_stderr_line(fmt::format("log error: {}", message));
  });
  current_logger().store(std::move(logger), std::memory_order_release);
}

void write(Level level, std::string_view target, fmt::string_view format,
           fmt::format_args args) noexcept {
  if (!enabled(level)) return;
  try {
    fmt::memory_buffer text;
    fmt::vformat_to(std::back_inserter(text), format, args);
    const spdlog::details::log_msg msg(target, to_spdlog(level),
                                       spdlog::string_view_t(text.data(), text.size()));
    if (auto logger = current_logger().load(std::memory_order_acquire)) {
      logger->write_record(msg);
      return;
    }
    spdlog::memory_buf_t line;
    append_line(line, msg);
    write_stderr_line(std::string_view(line.data(), line.size() - 1));
  } catch (...) {
    // Logging never fails the operation that logs; the record is lost.
  }
}

}  // namespace morvane::log
