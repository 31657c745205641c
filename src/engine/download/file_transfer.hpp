#pragma once
// FileTransfer: one item's way into the staging folder, as a state machine
// driven by the batch's thread.
//
//   Preparing    staged by an earlier run          -> Done
//                bytes needed                      -> ReadingBack
//   ReadingBack  every byte already there          -> Verifying
//                bytes missing                     -> Requesting
//   Requesting   every byte received               -> Verifying
//   Verifying    digest matches                    -> Done (renamed as the batch ends)
//                first mismatch                    -> ReadingBack, the partial file deleted
//   Waiting      pause over                        -> ReadingBack
//   any step     network failure, a retry left     -> Waiting
//   any step     any other failure, or a stop      -> Done, failed
//
// Waiting and Requesting end at once when the batch stops; a state with a
// blocking job in flight ends when the job reports back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <variant>

#include "engine/download/download_batch.hpp"
#include "engine/download/partial_file.hpp"
#include "engine/download/range_request.hpp"
#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "net/request.hpp"

namespace morvane::updater {

class FileTransfer {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starts in Preparing. The batch and the item outlive the transfer.
  FileTransfer(DownloadBatch& batch, const PlanItem& item, const std::filesystem::path& staging_dir);
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  /// Takes the next step whose cause has come: a blocking job's result, or
  /// the end of a retry pause. (A request's end comes through its handler.)
  void poll(Clock::time_point now);
  /// Ends the transfer as cancelled unless a blocking job is in flight.
  void stop();

  bool done() const noexcept { return std::holds_alternative<Done>(state_); }
  /// When a retry pause ends, while waiting for one.
  std::optional<Clock::time_point> retry_at() const;

 private:
  struct Preparing {
    std::future<Result<bool>> job;  ///< true: staged by an earlier run
  };
  struct ReadingBack {
    std::future<Result<PartialContent>> job;
  };
  using Requesting = RangeRequest;
  struct Verifying {
    std::future<Result<void>> job;
  };
  struct Waiting {
    Clock::time_point until;
  };
  struct Done {};
  using State = std::variant<Preparing, ReadingBack, Requesting, Verifying, Waiting, Done>;

  void prepared(Result<bool> staged_earlier);
  void begin_attempt();
  void read_back(Result<PartialContent> content);
  void request_ended(const net::Outcome& outcome);
  void verify(std::optional<platform::WritableFile> file);
  void verified(Result<void> result);
  void attempt_failed(LauncherError error);
  void end(Result<void> result);

  DownloadBatch& batch_;
  const PlanItem& item_;
  const std::filesystem::path staged_;
  const std::filesystem::path partial_;
  State state_;

  /// Network failures so far, each followed by a pause.
  std::size_t retries_ = 0;
  bool downloaded_again_ = false;  ///< after a digest mismatch
  std::uint64_t counted_ = 0;      ///< this file's bytes in the tracker
  PartialContent content_;         ///< what the partial file holds
};

}  // namespace morvane::updater
