#pragma once
// RangeRequest: one request of an attempt at an item. It asks for the
// bytes after those the partial file already holds and writes the answer
// into the partial file, hashing while the data streams in. What the
// answer means for a resumable download is decided here: 206 continues at
// the offset asked for (Content-Range must say so), another success is the
// whole file again, 416 condemns the partial file, 403 and 404 mean the
// file is not there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/download/download_batch.hpp"
#include "engine/download/partial_file.hpp"
#include "engine/plan/plan.hpp"
#include "foundation/error.hpp"
#include "net/request.hpp"
#include "net/transfers.hpp"
#include "platform/file_ops.hpp"

namespace morvane::updater {

class RangeRequest final : private net::Receiver {
 public:
  /// `content` is what the partial file holds; it grows with every byte
  /// written, and starts over when the server sends the whole file.
  /// `counted` is the item's bytes in the batch's progress tracker.
  /// `created`, when given, is the partial file made empty for a request
  /// from the first byte (made on the blocking pool, where creating a file
  /// does not hold up every transfer).
  RangeRequest(DownloadBatch& batch, const PlanItem& item, const std::filesystem::path& partial,
               PartialContent& content, std::uint64_t& counted,
               std::optional<platform::WritableFile> created = std::nullopt)
      : batch_(batch),
        item_(item),
        partial_(partial),
        content_(content),
        counted_(counted),
        file_(std::move(created)) {}
  RangeRequest(const RangeRequest&) = delete;
  RangeRequest& operator=(const RangeRequest&) = delete;

  /// Sends the request on the batch's transfers; its outcome comes to
  /// `on_end`. Destroying the RangeRequest stops it.
  Result<void> start(net::Transfers::EndHandler on_end);

  /// What the ended request leaves: the partial file, still open, once it
  /// holds every byte of the item; otherwise why this attempt failed.
  Result<platform::WritableFile> conclude(const net::Outcome& outcome);

 private:
  bool on_success(const net::Response& response) override;
  bool on_body(std::string_view chunk) override;
  LauncherError refusal(long status);
  void drop_partial();

  DownloadBatch& batch_;
  const PlanItem& item_;
  const std::filesystem::path& partial_;
  PartialContent& content_;
  std::uint64_t& counted_;

  std::optional<net::Request> request_;
  /// Open once a success answer was taken.
  std::optional<platform::WritableFile> file_;
  /// Why this side stopped the transfer.
  std::optional<LauncherError> failure_;
};

}  // namespace morvane::updater
