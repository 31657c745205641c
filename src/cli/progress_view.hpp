#pragma once
// Shows what a long operation is doing, from the back end's events: a
// redrawn bar (phase, percent, bytes, speed, time left) on a terminal, or
// plain lines, a few per phase, when the output is a pipe or a file.
// Rendering is slow next to the operation, so events reach the view
// through its own queue and the operation never waits for the terminal.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "launcher/event_queue.hpp"
#include "launcher/events.hpp"

namespace morvane::cli {

/// The renderer itself: one event at a time, on one thread.
class ProgressRenderer {
 public:
  enum class Style { Bar, Lines, None };

  ProgressRenderer(Style style, std::FILE* out, int columns);

  void render(std::string_view name, const Json& payload);
  /// Ends a bar that is being redrawn, so that the next text starts on a
  /// line of its own.
  void end_line();
  /// The last phase announced ("" before the first).
  const std::string& phase() const { return phase_; }

  /// The bar line for the present figures, at most `columns` - 1 wide.
  std::string bar_line() const;

 private:
  void show(const std::string& text);
  void line(const std::string& text);
  void on_phase(const std::string& phase);
  void on_progress_lines();
  void on_scan_lines();

  Style style_;
  std::FILE* out_;
  int columns_;
  bool bar_open_ = false;

  std::string phase_;
  std::string label_;
  std::uint64_t done_ = 0;  ///< bytes downloaded, or files checked
  std::uint64_t total_ = 0;
  bool counting_bytes_ = false;
  std::uint64_t files_done_ = 0;
  std::uint64_t total_files_ = 0;
  std::uint64_t speed_ = 0;
  std::optional<std::uint64_t> eta_;
  bool has_speed_ = false;
  int last_step_ = -1;  ///< the last 10 % step written in line style
};

/// The EventSink of a friendly subcommand: events queue up and are drawn
/// on the queue's thread.
class ProgressView final : public EventSink {
 public:
  ProgressView(ProgressRenderer::Style style, std::FILE* out, int columns);

  void emit(std::string_view name, Json payload) noexcept override { queue_.emit(name, std::move(payload)); }

  /// Draws everything emitted so far and ends the bar line, before the
  /// caller prints its own text.
  void settle();
  std::string phase();

 private:
  std::mutex mutex_;
  ProgressRenderer renderer_;
  EventQueue queue_;
};

}  // namespace morvane::cli
