/*
 * Turns back-end events into progress text for a terminal or a plain stream. ProgressView queues
 * each event; the queue's callback takes mutex_ and calls ProgressRenderer::render, which stores
 * the figures and then redraws a bar or prints a line. Figures outlive the event that brought
 * them, so a speed event can redraw the bar with the byte counts of an earlier one. Callers run
 * settle() before printing their own text, which drains the queue and closes an open bar.
 */
#include "cli/progress_view.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "cli/human_format.hpp"
#include "contract/page_contract.hpp"

namespace morvane::cli {

namespace {

std::uint64_t number(const Json& payload, const char* key) {
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_number_unsigned()) {
    // A Json value built from a signed integer does not count as unsigned even when positive, so 5
    // held as an int is accepted here; -5, 2.5 or a missing key gives 0.
    if (found != payload.end() && found->is_number_integer() && found->get<std::int64_t>() >= 0) {
      return found->get<std::uint64_t>();
    }
    return 0;
  }
  return found->get<std::uint64_t>();
}

/// What a phase is called on screen; empty for phases that end an
/// operation (its result line says the rest) and for names outside the
/// page contract.
std::string phase_title(const std::string& name) {
  const auto phase = contract::phase_named(name);
  if (!phase) return {};
  switch (*phase) {
    case contract::Phase::Checking: return "Checking for updates";
    case contract::Phase::Planning: return "Comparing the installation with the release";
    case contract::Phase::Repairing: return "Checking every file";
    case contract::Phase::Downloading: return "Downloading";
    case contract::Phase::Installing: return "Installing";
    case contract::Phase::Ready:
    case contract::Phase::Idle: break;
  }
  return {};
}

}  // namespace

// At least 20 columns keeps the width in bar_line() at 19 or more, so it is not negative when cast
// for the final cut.
ProgressRenderer::ProgressRenderer(Style style, std::FILE* out, int columns)
    : style_(style), out_(out), columns_(std::max(columns, 20)) {}

void ProgressRenderer::render(std::string_view name, const Json& payload) {
  // This skips the state as well as the drawing: with Style::None, phase() stays empty.
  if (style_ == Style::None || !payload.is_object()) return;
  if (name == events::kPhase) {
    auto phase = payload.find("phase");
    if (phase != payload.end() && phase->is_string()) on_phase(phase->get<std::string>());
  } else if (name == events::kScan) {
    label_ = "Checking files";
    counting_bytes_ = false;
    done_ = number(payload, "checked");
    total_ = number(payload, "total");
    if (style_ == Style::Bar)
      show(bar_line());
    else
      on_scan_lines();
  } else if (name == events::kProgress) {
    label_ = "Downloading";
    counting_bytes_ = true;
    done_ = number(payload, "downloadedBytes");
    total_ = number(payload, "totalBytes");
    files_done_ = number(payload, "filesDone");
    total_files_ = number(payload, "totalFiles");
    if (style_ == Style::Bar)
      show(bar_line());
    else
      on_progress_lines();
  } else if (name == events::kSpeed) {
    has_speed_ = true;
    speed_ = number(payload, "bytesPerSecond");
    auto eta = payload.find("etaSeconds");
    eta_ = (eta != payload.end() && eta->is_number()) ? std::optional(number(payload, "etaSeconds")) : std::nullopt;
    if (style_ == Style::Bar && counting_bytes_) show(bar_line());
  } else if (name == events::kSelfUpdate) {
    label_ = "Downloading the launcher";
    counting_bytes_ = true;
    has_speed_ = false;
    done_ = number(payload, "downloadedBytes");
    total_ = number(payload, "totalBytes");
    total_files_ = 0;
    if (style_ == Style::Bar)
      show(bar_line());
    else
      on_progress_lines();
  } else if (name == events::kGameStarted) {
    line("The game has started.");
  } else if (name == events::kGameExited) {
    auto code = payload.find("exitCode");
    const std::string how = (code != payload.end() && code->is_number_integer())
                                ? fmt::format("with code {}", code->get<std::int64_t>())
                                : std::string("(exit code unknown)");
    line(fmt::format("The game exited {} after {}.", how, format_duration(number(payload, "ranForMs") / 1000)));
  }
}

void ProgressRenderer::on_phase(const std::string& phase) {
  phase_ = phase;
  // Forgetting the last step lets the new phase print its first line even when it starts at the
  // same step as the old one ended.
  last_step_ = -1;
  has_speed_ = false;
  const std::string title = phase_title(phase);
  if (!title.empty()) line(title + "...");
}

void ProgressRenderer::on_scan_lines() {
  // One line per quarter: 30 and 49 percent both give step 1, so only the first is printed.
  const int step = static_cast<int>(percent_of(done_, total_) / 25);
  if (step == last_step_ || total_ == 0) return;
  last_step_ = step;
  line(fmt::format("  checked {} of {} files", done_, total_));
}

void ProgressRenderer::on_progress_lines() {
  const unsigned percent = percent_of(done_, total_);
  const int step = static_cast<int>(percent / 10);
  if (step == last_step_) return;
  last_step_ = step;
  std::string text = fmt::format("  {:3}%  {} of {}", percent, format_bytes(done_), format_bytes(total_));
  if (has_speed_) {
    text += fmt::format(", {}", format_speed(speed_));
    if (eta_ && done_ < total_) text += fmt::format(", {} left", format_duration(*eta_));
  }
  line(text);
}

std::string ProgressRenderer::bar_line() const {
  const unsigned percent = percent_of(done_, total_);
  std::string figures;
  if (counting_bytes_) {
    figures = fmt::format(" {:3}%  {} / {}", percent, format_bytes(done_), format_bytes(total_));
    if (has_speed_) {
      figures += "  " + format_speed(speed_);
      if (eta_ && done_ < total_) figures += "  " + format_duration(*eta_) + " left";
    }
  } else {
    figures = fmt::format(" {:3}%  {}/{} files", percent, done_, total_);
  }
  // One column stays free so that the text does not wrap, which would defeat the redraw in place.
  // With 80 columns, an 11-character label and 40 characters of figures, width is 79, fixed is 54
  // (the 3 are a space and two brackets) and the bar gets 25; at 50 percent, 12 of those are
  // filled.
  const int width = columns_ - 1;
  const int fixed = static_cast<int>(label_.size() + 3 + figures.size());
  const int bar_width = std::clamp(width - fixed, 0, 30);
  std::string text = label_;
  if (bar_width >= 5) {
    const int filled = static_cast<int>(percent) * bar_width / 100;
    text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(bar_width - filled), '.') + "]";
  }
  text += figures;
  if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
  return text;
}

void ProgressRenderer::show(const std::string& text) {
  // Carriage return and "erase line": the bar is redrawn in place.
  fmt::print(out_, "\r\x1b[K{}", text);
  std::fflush(out_);
  bar_open_ = true;
}

void ProgressRenderer::line(const std::string& text) {
  end_line();
  fmt::print(out_, "{}\n", text);
  std::fflush(out_);
}

void ProgressRenderer::end_line() {
  if (!bar_open_) return;
  fmt::print(out_, "\n");
  std::fflush(out_);
  bar_open_ = false;
}

// queue_ is declared last, so mutex_ and renderer_ exist before its callback can run and are
// destroyed after it.
ProgressView::ProgressView(ProgressRenderer::Style style, std::FILE* out, int columns)
    : renderer_(style, out, columns), queue_([this](const std::string& name, const Json& payload) {
        std::lock_guard lock(mutex_);
        renderer_.render(name, payload);
      }) {}

// The queue is drained before the lock is taken, because drawing the queued events needs mutex_
// itself.
void ProgressView::settle() {
  queue_.drain();
  std::lock_guard lock(mutex_);
  renderer_.end_line();
}

// Returns a copy made under the lock, since the queue's thread may replace the phase at any
// moment; it is the last phase drawn, not the last emitted.
std::string ProgressView::phase() {
  std::lock_guard lock(mutex_);
  return renderer_.phase();
}

}  // namespace morvane::cli
