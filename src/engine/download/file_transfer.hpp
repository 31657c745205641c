#pragma once
// FileTransfer: one item's way into the staging folder, as a state machine
// driven by the batch's thread.
//
//   Preparing    staged by an earlier run          -> Done
//                (else the partial file read back, in the same job)
//                every byte already there          -> Verifying
//                bytes missing                     -> Requesting, or Queued
//   Queued       a connection free                 -> Requesting
//   ReadingBack  every byte already there          -> Verifying
//                bytes missing                     -> Requesting, or Queued
//   Requesting   every byte received               -> Verifying
//   Verifying    digest matches                    -> Done (renamed once its share is flushed)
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
  /// Ready for its request, waiting for a connection.
  bool queued() const noexcept { return std::holds_alternative<Queued>(state_); }
  /// Past the point where it needs its first request (asked for it, or had
  /// every byte), or done.
  bool asked() const noexcept { return asked_ || done(); }
  /// Starts the request of a queued file; the batch has a connection free.
  void start_queued();
  /// When a retry pause ends, while waiting for one.
  std::optional<Clock::time_point> retry_at() const;

 private:
  /// What preparing finds: the item staged by an earlier run, or what its
  /// partial file holds. One job does both, for a small file's every
  /// hand-over between threads costs more than its bytes.
  struct Prepared {
    bool staged_earlier = false;
    PartialContent content;
    /// The partial file made empty, when nothing of the item was there.
    std::optional<platform::WritableFile> created;
  };
  struct Preparing {
    std::future<Result<Prepared>> job;
  };
  struct ReadingBack {
    std::future<Result<PartialContent>> job;
  };
  /// Ready to ask for its bytes, waiting for a request to end elsewhere.
  struct Queued {};
  using Requesting = RangeRequest;
  struct Verifying {
    std::future<Result<void>> job;
  };
  struct Waiting {
    Clock::time_point until;
  };
  struct Done {};
  using State = std::variant<Preparing, ReadingBack, Queued, Requesting, Verifying, Waiting, Done>;

  void prepared(Result<Prepared> prepared);
  void begin_attempt();
  void read_back(Result<PartialContent> content);
  void start_request();
  /// Gives back the request's place in the batch, once.
  void release_request();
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
  bool holds_request_ = false;     ///< counted in batch_.requests_in_flight
  bool asked_ = false;             ///< see asked()
  PartialContent content_;         ///< what the partial file holds
  /// Made by preparing, handed to the first request.
  std::optional<platform::WritableFile> created_;
};

}  // namespace morvane::updater
