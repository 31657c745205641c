/*
 * Builds the JSON payloads of the launcher's events and forwards progress reports as events. The
 * payload builders keep no state, so each result depends on the arguments alone. EventProgressSink
 * pairs a builder's result with its event name and passes both to the sink it holds by reference,
 * which must therefore outlive it.
 */
#include "launcher/events.hpp"

#include <algorithm>

namespace morvane {

namespace events {

Json phase_payload(contract::Phase phase) {
  Json payload = Json::object();
  payload["phase"] = std::string(contract::wire_name(phase));
  return payload;
}

Json scan_payload(std::uint64_t checked, std::uint64_t total) {
  Json payload = Json::object();
  // Capped so that the page never sees more than the whole: 12 checked of 10 goes out as 10 of 10.
  payload["checked"] = std::min(checked, total);
  payload["total"] = total;
  return payload;
}

Json progress_payload(const ProgressRecord& record) {
  Json payload = Json::object();
  // Capped in the same way: 1050 bytes of 1000 are sent as 1000, while the file counts pass
  // through unchanged.
  payload["downloadedBytes"] = std::min(record.downloaded_bytes, record.total_bytes);
  payload["totalBytes"] = record.total_bytes;
  payload["currentFile"] = record.current_file;
  payload["filesDone"] = record.files_done;
  payload["totalFiles"] = record.total_files;
  return payload;
}

Json speed_payload(const SpeedRecord& record) {
  Json payload = Json::object();
  payload["bytesPerSecond"] = record.bytes_per_second;
  // No estimate can exist without a measured speed.
  if (record.eta_seconds && record.bytes_per_second > 0) {
    payload["etaSeconds"] = *record.eta_seconds;
  } else {
    // Null rather than a left-out member, so the payload keeps one shape. An estimate of 30 with a
    // speed of 0 also ends here.
    payload["etaSeconds"] = nullptr;
  }
  return payload;
}

Json self_update_payload(std::uint64_t downloaded_bytes, std::uint64_t total_bytes) {
  Json payload = Json::object();
  payload["downloadedBytes"] = downloaded_bytes;
  payload["totalBytes"] = total_bytes;
  return payload;
}

Json game_started_payload(std::uint64_t running) {
  Json payload = Json::object();
  payload["running"] = running;
  return payload;
}

Json game_exited_payload(std::uint64_t running, std::optional<std::int32_t> exit_code, std::uint64_t ran_for_ms) {
  Json payload = Json::object();
  payload["running"] = running;
  if (exit_code) {
    payload["exitCode"] = *exit_code;
  } else {
    // Null keeps an unknown exit code apart from a real code of 0.
    payload["exitCode"] = nullptr;
  }
  payload["ranForMs"] = ran_for_ms;
  return payload;
}

}  // namespace events

void EventProgressSink::phase(contract::Phase phase) { sink_.emit(events::kPhase, events::phase_payload(phase)); }

void EventProgressSink::scan(std::uint64_t checked, std::uint64_t total) {
  sink_.emit(events::kScan, events::scan_payload(checked, total));
}

void EventProgressSink::progress(const ProgressRecord& record) {
  sink_.emit(events::kProgress, events::progress_payload(record));
}

void EventProgressSink::speed(const SpeedRecord& record) { sink_.emit(events::kSpeed, events::speed_payload(record)); }

}  // namespace morvane
