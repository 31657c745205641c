/*
 * Checks what the page receives and how it gets there. EventProgressSink turns the engine's
 * reports into named events with JSON payloads, and the payload functions build the remaining
 * ones. EventQueue then takes events from the caller and hands them to a delivery function in the
 * order they came. The tests compare dumped text, so names, member order and null values all
 * count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "launcher/event_queue.hpp"
#include "launcher/events.hpp"
#include "support/recording_sink.hpp"

namespace morvane {
namespace {

TEST(Events, PayloadsKeepTheirMemberOrder) {
  testing::RecordingSink sink;
  EventProgressSink progress(sink);
  progress.phase(contract::Phase::Checking);
  progress.scan(3, 10);
  // The record starts with the file name, while the payload starts with the byte counts: the JSON
  // order is set by the payload function, not by the struct.
  progress.progress({"data/a.pak", 5, 9, 1, 4});
  progress.speed({1000, 12});
  // At speed 0 an estimate means nothing, so the 7 given here must come out as null.
  progress.speed({0, 7});
  sink.emit(events::kSelfUpdate, events::self_update_payload(1, 2));
  sink.emit(events::kGameStarted, events::game_started_payload(1));
  sink.emit(events::kGameExited, events::game_exited_payload(0, -3, 2500));
  // A missing exit code is written as null, and the key stays.
  sink.emit(events::kGameExited, events::game_exited_payload(1, std::nullopt, 10));

  std::vector<std::string> lines;
  for (const auto& [name, payload] : sink.events()) lines.push_back(name + " " + payload.dump());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(launcher://phase {"phase":"checking"})",
                       R"(launcher://scan {"checked":3,"total":10})",
                       R"(launcher://progress {"downloadedBytes":5,"totalBytes":9,"currentFile":"data/a.pak","filesDone":1,"totalFiles":4})",
                       R"(launcher://speed {"bytesPerSecond":1000,"etaSeconds":12})",
                       R"(launcher://speed {"bytesPerSecond":0,"etaSeconds":null})",
                       R"(launcher://self-update {"downloadedBytes":1,"totalBytes":2})",
                       R"(launcher://game-started {"running":1})",
                       R"(launcher://game-exited {"running":0,"exitCode":-3,"ranForMs":2500})",
                       R"(launcher://game-exited {"running":1,"exitCode":null,"ranForMs":10})",
                   }));
}

// A count above its total is cut down to the total: 12 of 10 is sent as 10, and 11 of 10 likewise.
TEST(Events, ValueRulesHoldEvenWhenAProducerOvershoots) {
  EXPECT_EQ(events::progress_payload({"f", 12, 10, 1, 1})["downloadedBytes"], 10);
  EXPECT_EQ(events::scan_payload(11, 10)["checked"], 10);
}

TEST(EventQueue, EmitNeverWaitsForASlowPageAndOrderIsKept) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // Declared outside the queue's block, so both outlive the queue whose delivery function uses
  // them.
  std::vector<std::string> delivered;
  {
    EventQueue queue([&](const std::string& name, const Json& payload) {
      released.wait();  // the page is stuck
      delivered.push_back(name + payload.dump());
    });
    for (int i = 0; i < 100; ++i) queue.emit(events::kScan, events::scan_payload(static_cast<std::uint64_t>(i), 100));
    // Every emit above returned although nothing could be delivered.
    release.set_value();
    // drain() waits until everything queued has been delivered, so it must come after the release,
    // or it would wait for ever. It also makes it possible to read `delivered` here while the
    // queue still exists.
    queue.drain();
    EXPECT_EQ(delivered.size(), 100u);
    EXPECT_EQ(delivered.front(), R"(launcher://scan{"checked":0,"total":100})");
    EXPECT_EQ(delivered.back(), R"(launcher://scan{"checked":99,"total":100})");
  }
}

TEST(EventQueue, AFailingDeliveryIsDroppedAndTheNextStillArrives) {
  std::vector<std::string> delivered;
  EventQueue queue([&](const std::string& name, const Json&) {
    // Only the first delivery throws, and it leaves a mark before it does. The single "failed" in
    // the result shows that the event was tried once and not repeated.
    if (delivered.empty() && name == events::kPhase) {
      delivered.push_back("failed");
      throw std::runtime_error("window closing");
    }
    delivered.push_back(name);
  });
  queue.emit(events::kPhase, events::phase_payload(contract::Phase::Ready));
  queue.emit(events::kGameStarted, events::game_started_payload(1));
  queue.drain();
  EXPECT_EQ(delivered, (std::vector<std::string>{"failed", "launcher://game-started"}));
}

}  // namespace
}  // namespace morvane
