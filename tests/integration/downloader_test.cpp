// download_all against real servers: the in-process test server playing
// every answer and fault a download can meet, and nginx serving a release
// folder.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/download/downloader.hpp"
#include "engine/plan/plan.hpp"
#include "engine/plan/verifier.hpp"
#include "foundation/error.hpp"
#include "launcher/events.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/log_capture.hpp"
#include "support/nginx_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"
#include "support/test_server.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RecordingSink;
using testing::TempDir;
using testing::TestServer;

// A file that can't be read comes back as the text "<missing>" instead of stopping the test, so a
// comparison with the expected bytes fails and prints that text.
std::string read_all(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

/// The start of a "Range: bytes=N-" request header, if any.
std::optional<std::uint64_t> range_start(const httplib::Request& request) {
  if (!request.has_header("Range")) return std::nullopt;
  const std::string value = request.get_header_value("Range");
  if (!value.starts_with("bytes=")) return std::nullopt;
  // Dropping the six characters of "bytes=" leaves the number first, and stoull stops at the dash:
  // "bytes=70000-" gives 70000. Text with no number at its start makes stoull throw.
  return std::stoull(value.substr(6));
}

/// Sets a body exactly as given. cpp-httplib slices fixed-length bodies by
/// the request's Range header on its own; a chunked body is left alone, so
/// the handlers below decide every byte the client sees.
void set_body(httplib::Response& response, std::string body) {
  // The library calls the provider after the handler has returned, so the body has to live on the
  // heap. The lambda's shared pointer keeps it alive for as long as the response holds the
  // provider, and copying the lambda doesn't copy the bytes.
  auto shared = std::make_shared<std::string>(std::move(body));
  response.set_chunked_content_provider("application/octet-stream",
                                        [shared](std::size_t offset, httplib::DataSink& sink) {
                                          // The offset counts the body bytes sent so far. Reaching
                                          // the end must call done(), which closes the chunked
                                          // body; an empty body gets here on the first call.
                                          if (offset >= shared->size()) {
                                            sink.done();
                                            return true;
                                          }
                                          // Pieces are capped at 64 KiB, so a body of 100,000
                                          // bytes goes out as 65,536 and then 34,464.
                                          const std::size_t piece = std::min<std::size_t>(64 * 1024, shared->size() - offset);
                                          return sink.write(shared->data() + offset, piece);
                                        });
}

/// Answers a request for `content` as a static server does: 206 with the
/// rest of the file for a Range request, 200 with all of it otherwise.
void answer_with(const std::string& content, const httplib::Request& request, httplib::Response& response) {
  const auto start = range_start(request);
  // A start at or past the end of the content is not answered with 416 here: it falls through to a
  // plain 200 with the whole content.
  if (start && *start < content.size()) {
    response.status = 206;
    // The last position in Content-Range is inclusive, hence size - 1. For 200,000 bytes and a
    // start of 70,000 the header reads "bytes 70000-199999/200000".
    response.set_header("Content-Range",
                        fmt::format("bytes {}-{}/{}", *start, content.size() - 1, content.size()));
    set_body(response, content.substr(*start));
    return;
  }
  response.status = 200;
  set_body(response, content);
}

// The returned handler owns its content, so it can outlive the string it was made from, such as a
// temporary passed to served().
TestServer::Handler serve(std::string content) {
  return [content = std::move(content)](const httplib::Request& request, httplib::Response& response) {
    answer_with(content, request, response);
  };
}

/// A handler that plays `faulty` for the first `times` requests, then
/// serves `content` properly.
TestServer::Handler faulty_first(std::size_t times, TestServer::Handler faulty, std::string content) {
  // The counter is shared between copies of the handler, so a copy made on registration doesn't
  // start again from zero. It is atomic because requests may be handled on different threads.
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  return [=](const httplib::Request& request, httplib::Response& response) {
    // fetch_add returns the count before this request. With times at 1, the first request sees 0
    // and gets the fault, the second sees 1 and gets the content.
    if (count->fetch_add(1) < times) return faulty(request, response);
    answer_with(content, request, response);
  };
}

// Builds repeatable letters whose pattern shifts by one place after 251 bytes, so it doesn't
// simply repeat every 26. Byte 1 is 'h' for seed 'a', since 7 % 26 is 7. Another seed moves the
// whole sequence: 'a' and 'b' give equally long contents that differ at each position, which lets
// a test serve a wrong file that size alone can't expose.
std::string content_of(std::size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>((i * 7 + i / 251) % 26));
  return bytes;
}

// Gives a test its own folder, server, client, event sink and cancel flag, and ties them together
// in run(). Tests steer a download by changing options between runs. The options hold raw pointers
// to the file operations and the client, so whatever they point to has to live until the run has
// returned.
class DownloaderTest : public ::testing::Test {
 protected:
  // There are four pauses, one for each retry, and they are short to keep failing tests quick.
  // Their different lengths let a log line such as "retrying in 80 ms" show which pause was used.
  DownloaderTest() {
    use_idle_limit(5s);
    options.retry_pauses = {10ms, 20ms, 40ms, 80ms};
    options.files = files_.get();
    options.blocking = &testing::test_runtime().blocking;
  }

  // Replaces the client, which destroys the previous one, and then points the options at the new
  // one. It must not be called while a run is in progress, as that run would still be using the
  // old client.
  void use_idle_limit(std::chrono::milliseconds limit) {
    net::ClientSettings settings = net::ClientSettings::for_downloads();
    settings.read_idle_limit = limit;
    settings.connect_limit = 5s;
    client_ = std::move(*net::HttpClient::build(settings));
    options.client = client_.get();
  }

  // Describes a file by the size and digest of its content without registering an answer for it. A
  // test can therefore make the server say something else at that URL, or nothing. The URL belongs
  // to the fixture's server; tests that start a server of their own replace it.
  PlanItem item(const std::string& path, const std::string& content) {
    return {.path = path,
            .relative_path = fs::path(path),
            .url = net::Url::parse(server.url("/files/" + path)).value(),
            .size = content.size(),
            .sha256 = sha256_hex(content)};
  }

  /// Serves `content` at the item's URL and returns the item.
  PlanItem served(const std::string& path, const std::string& content) {
    server.get("/files/" + path, serve(content));
    return item(path, content);
  }

  // Repeated calls use the same staging folder, so a second run meets the staged and partial files
  // the first one left. Several tests depend on this.
  Result<void> run(const std::vector<PlanItem>& items) {
    return download_all(items, staging(), options, progress, cancel);
  }

  fs::path staging() const { return dir.path() / "staging"; }
  fs::path staged(const PlanItem& planned) const { return staged_path(staging(), planned); }
  fs::path partial(const PlanItem& planned) const { return partial_path(staging(), planned); }

  std::size_t requests(const PlanItem& planned) const { return server.requests("/files/" + planned.path); }
  std::optional<std::string> last_range(const PlanItem& planned) const {
    auto seen = server.last_request("/files/" + planned.path);
    return seen ? seen->header("Range") : std::nullopt;
  }

  // The order of these members matters. The file operations are built from the path of dir, and
  // progress refers to events, so each has to come after what it uses.
  TempDir dir;
  std::unique_ptr<platform::FileOps> files_ = testing::files_in(dir.path());
  TestServer server;
  std::unique_ptr<net::HttpClient> client_;
  DownloadOptions options;
  RecordingSink events;
  EventProgressSink progress{events};
  std::atomic<bool> cancel{false};
  LogCapture log;
};

TEST_F(DownloaderTest, StagesEveryFileVerifiedAndReportsProgress) {
  // The odd 17 bytes keep the size off a round boundary, so the download has to end in a short
  // last piece whatever power of two it is cut by.
  const std::string big = content_of(3 * 1024 * 1024 + 17);
  const std::vector<PlanItem> items = {
      served("small.txt", "hello"),
      served("bin/game.exe", big),
      item("empty.dat", ""),
  };
  ASSERT_TRUE(run(items)) << run(items).error().message();

  for (const auto& planned : items) {
    EXPECT_EQ(read_all(staged(planned)), planned.path == "small.txt" ? "hello" : planned.path == "empty.dat" ? "" : big);
    EXPECT_FALSE(fs::exists(partial(planned)));
  }
  EXPECT_EQ(requests(items[2]), 0u) << "a zero-byte file needs no request";

  const auto reports = events.payloads(events::kProgress);
  ASSERT_FALSE(reports.empty());
  // The 5 is the length of "hello", and empty.dat adds nothing, so the total is 3,145,745 + 5 =
  // 3,145,750 bytes.
  const std::uint64_t total = big.size() + 5;
  for (const auto& report : reports) {
    EXPECT_LE(report["downloadedBytes"].get<std::uint64_t>(), total);
    EXPECT_EQ(report["totalBytes"].get<std::uint64_t>(), total);
  }
  EXPECT_EQ(reports.back()["downloadedBytes"], total);
  // The empty file counts as done as well, though no request was made for it.
  EXPECT_EQ(reports.back()["filesDone"], 3);
  EXPECT_EQ(reports.back()["totalFiles"], 3);
  EXPECT_FALSE(events.payloads(events::kSpeed).empty());
}

TEST_F(DownloaderTest, FollowsRedirects) {
  const std::string content = content_of(1000);
  // The content exists only under /elsewhere, and the planned URL answers with a redirect.
  // Matching bytes in the staged file therefore mean that the redirect was followed.
  server.get("/elsewhere/a.pak", serve(content));
  server.get("/files/a.pak", testing::redirect("/elsewhere/a.pak"));
  const PlanItem planned = item("a.pak", content);
  ASSERT_TRUE(run({planned}));
  EXPECT_EQ(read_all(staged(planned)), content);
}

TEST_F(DownloaderTest, StagedFileIsTakenWithoutARequest) {
  const std::string content = content_of(4096);
  const PlanItem planned = served("data/a.pak", content);
  // The right bytes are put under the staged name before the run. The server could still serve
  // them, so a needless download would show up in the request count and not as an error.
  testing::write_file(staged(planned), content);
  ASSERT_TRUE(run({planned}));
  EXPECT_EQ(requests(planned), 0u);
  // Bytes that were already staged count as downloaded, so progress ends at the full 4096 without
  // a transfer.
  EXPECT_EQ(events.payloads(events::kProgress).back()["downloadedBytes"], 4096);
}

// What is left in the partial file, and what the next run must do with it.
TEST_F(DownloaderTest, ResumesFromPartialFiles) {
  const std::string content = content_of(200'000);
  const struct {
    const char* name;
    std::string partial;
    bool server_ignores_range;
    std::size_t requests;
    std::optional<std::string> range;
  } cases[] = {
      {"prefix resumes with Range", content.substr(0, 70'000), false, 1, "bytes=70000-"},
      {"longer than size restarts without Range", content + "xyz", false, 1, std::nullopt},
      {"complete and right is taken without a request", content, false, 0, std::nullopt},
      {"server ignoring Range restarts from 0", content.substr(0, 70'000), true, 1, "bytes=70000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and staging folder for each case start the request count at zero and keep one
    // case's files from being taken by the next.
    TestServer local;
    if (c.server_ignores_range) {
      local.get("/files/f.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        // The whole body is sent although the client asked for the rest from 70,000. The 70,000
        // bytes on disk have to be discarded: appending would give 270,000 bytes instead of
        // 200,000.
        set_body(response, content);
      });
    } else {
      local.get("/files/f.bin", serve(content));
    }
    TempDir staging;
    const auto staging_files = testing::files_in(staging.path());
    // The file operations live for one round of the loop, so the pointer has to be set again in
    // the next round, before the download uses it.
    options.files = staging_files.get();
    PlanItem planned = item("f.bin", content);
    planned.url = net::Url::parse(local.url("/files/f.bin")).value();
    testing::write_file(partial_path(staging.path(), planned), c.partial);
    ASSERT_TRUE(download_all({planned}, staging.path(), options, progress, cancel));
    EXPECT_EQ(read_all(staged_path(staging.path(), planned)), content);
    EXPECT_EQ(local.requests("/files/f.bin"), c.requests);
    // Without a request there is no last request to look at. That is the case of the complete
    // partial file, so the header is compared just when one was expected.
    if (c.requests > 0) {
      EXPECT_EQ(local.last_request("/files/f.bin")->header("Range"), c.range);
    }
  }
}

// A first answer that cannot be used, then a good one: each must end in a
// complete, verified file, with the fault named in the retry log line.
TEST_F(DownloaderTest, RecoversFromBadAnswers) {
  const std::string content = content_of(100'000);
  const std::string prefix = content.substr(0, 30'000);
  const struct {
    const char* name;
    std::string partial;
    TestServer::Handler fault;
    const char* logged;
    bool partial_kept;  ///< the retry resumes with Range
  } cases[] = {
      {"206 at another start", prefix,
       [&](const httplib::Request&, httplib::Response& response) {
         response.status = 206;
         // The client asked for the rest from 30,000. This answer is consistent in itself, header
         // and body both starting at 10, so comparing the header with the offset asked for is what
         // reveals the fault.
         response.set_header("Content-Range", "bytes 10-99999/100000");
         set_body(response, content.substr(10));
       },
       "f.bin: server resumed at the wrong offset", false},
      {"206 without Content-Range", prefix,
       [&](const httplib::Request&, httplib::Response& response) {
         response.status = 206;
         // The bytes are the right ones for offset 30,000, but nothing in the answer says so. The
         // downloader is expected to refuse it rather than assume where the body starts.
         set_body(response, content.substr(30'000));
       },
       "f.bin: server resumed at the wrong offset", false},
      {"416", prefix, testing::reply(416), "f.bin: server refused to resume", false},
      {"body ending early", "",
       [&](const httplib::Request&, httplib::Response& response) {
         // A chunked body that stops at 40,000 bytes ends in good order as far as HTTP goes, so
         // the shortfall shows against the planned size. Those bytes are good and are kept, which
         // is why the retry asks for "bytes=40000-".
         set_body(response, content.substr(0, 40'000));
       },
       "f.bin: transfer ended early (40000 of 100000 bytes)", true},
      {"503", "", testing::reply(503), "f.bin: server answered 503 Service Unavailable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    TestServer local;
    // One fault and then good answers: the second request must be enough, which the request count
    // of 2 below confirms.
    local.get("/files/f.bin", faulty_first(1, c.fault, content));
    TempDir staging;
    const auto staging_files = testing::files_in(staging.path());
    options.files = staging_files.get();
    PlanItem planned = item("f.bin", content);
    planned.url = net::Url::parse(local.url("/files/f.bin")).value();
    // An empty string in the table means no partial file at all, not a file of zero bytes.
    if (!c.partial.empty()) testing::write_file(partial_path(staging.path(), planned), c.partial);

    const auto result = download_all({planned}, staging.path(), options, progress, cancel);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_all(staged_path(staging.path(), planned)), content);
    EXPECT_EQ(local.requests("/files/f.bin"), 2u);
    const auto lines = capture.lines_with("(attempt 1)");
    ASSERT_EQ(lines.size(), 1u);
    // The 10 ms is the first entry of retry_pauses in the fixture; changing that entry changes
    // this text.
    EXPECT_NE(lines[0].find(std::string("Network error: ") + c.logged + "; retrying in 10 ms"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("[morvane_launcher_lib::updater::downloader][WARN]"), std::string::npos) << lines[0];
    // The last request is the retry, so its Range header tells what became of the partial file. No
    // header means a start from zero, either because the bytes were dropped or, for the 503,
    // because there were none.
    const auto range = local.last_request("/files/f.bin")->header("Range");
    if (c.partial_kept) {
      EXPECT_EQ(range, "bytes=40000-");
    } else {
      EXPECT_EQ(range, std::nullopt);
    }
  }
}

TEST_F(DownloaderTest, MoreDataThanExpectedIsNeverWritten) {
  const std::string content = content_of(50'000);
  // The answer is 50,011 bytes for a plan of 50,000 and stays the same for each request, so a
  // retry can't rescue the download and the error has to surface.
  server.get("/files/f.bin", testing::reply(200, content + "EXTRA BYTES"));
  const PlanItem planned = item("f.bin", content);
  const auto result = run({planned});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::network("f.bin: more data than expected"));
  // The 50,000 expected bytes at the front don't survive as a partial file either.
  EXPECT_FALSE(fs::exists(partial(planned)));
  EXPECT_FALSE(fs::exists(staged(planned)));
}

/// Progress with the moment it was reported.
class TimedProgress final : public ProgressSink {
 public:
  void phase(contract::Phase) override {}
  void scan(std::uint64_t, std::uint64_t) override {}
  void progress(const ProgressRecord& record) override {
    std::lock_guard lock(mutex_);
    // The time is taken while the lock is held, so the entries are stored in the order of their
    // times even if reports come from several threads.
    seen_.emplace_back(std::chrono::steady_clock::now(), record.downloaded_bytes);
  }
  void speed(const SpeedRecord&) override {}

  // Returns a copy made under the lock, so the caller can walk through it while reports are still
  // being added.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> seen_;
};

TEST_F(DownloaderTest, TheBandwidthLimitHoldsAtEveryMomentAndAtTheEnd) {
  struct Case {
    const char* name;
    std::size_t files;
    std::size_t size;
    std::uint64_t limit;  ///< bytes per second
  };
  const Case cases[] = {
      {"one file", 1, 400'000, 400 * 1024},
      {"six files at once", 6, 400'000, 2 * 1024 * 1024},
      {"a file smaller than one chunk", 1, 5'000, 4 * 1024},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one staging folder. Without the number in the path, the second case would
    // find the first case's 0.bin already staged with the same content, skip that transfer and
    // finish too soon.
    ++number;
    std::vector<PlanItem> items;
    for (std::size_t i = 0; i < c.files; ++i) {
      items.push_back(served(fmt::format("case{}/{}.bin", number, i), content_of(c.size, static_cast<char>('a' + i))));
    }
    options.bandwidth_limit = c.limit;
    TimedProgress timed;
    const auto start = std::chrono::steady_clock::now();
    const auto result = download_all(items, staging(), options, timed, cancel);
    ASSERT_TRUE(result) << result.error().message();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    const double total = static_cast<double>(c.files * c.size);
    // The run may not beat its budget. The first case needs at least 400,000 / 409,600 = 0.98 s,
    // the second 2,400,000 / 2,097,152 = 1.14 s and the third 5,000 / 4,096 = 1.22 s.
    EXPECT_GE(elapsed.count(), total / static_cast<double>(c.limit)) << "finished sooner than its bytes allow";
    // At most one chunk ahead of the budget at any moment: a chunk is a
    // sixteenth of a second's budget, and never less than 16 KiB.
    const double chunk = std::max(static_cast<double>(c.limit) / 16.0, 16.0 * 1024.0);
    for (const auto& [at, bytes] : timed.seen()) {
      const std::chrono::duration<double> since = at - start;
      // Half a second into the first case, for example, at most 204,800 + 25,600 = 230,400 bytes
      // may have been reported. The clock was started before the download, so any setup time
      // loosens this bound slightly and doesn't cause a false failure.
      EXPECT_LE(static_cast<double>(bytes), static_cast<double>(c.limit) * since.count() + chunk)
          << "after " << since.count() << " s";
    }
  }
}

TEST_F(DownloaderTest, AFileTakesItsStagedNameOnlyOnceItsBytesAreFlushed) {
  fs::create_directories(staging());
  testing::FaultyFileOps files(staging());
  // The download itself goes well; the fault hits the flush, which comes between verifying the
  // bytes and giving the file its staged name.
  files.fail(testing::FileOp::FlushFiles, 1, std::errc::io_error);
  options.files = &files;
  const std::string content = content_of(5000);
  const PlanItem planned = served("a.bin", content);

  const auto failed = run({planned});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "io");
  EXPECT_FALSE(fs::exists(staged(planned))) << "a staged name only for bytes on the device";
  EXPECT_EQ(read_all(partial(planned)), content) << "the verified bytes are kept";

  // The next run verifies the complete partial file again, without a request.
  options.files = files_.get();
  ASSERT_TRUE(run({planned}));
  EXPECT_EQ(read_all(staged(planned)), content);
  // One request over both runs: the first run didn't download again because of the failed flush,
  // and the second took the bytes from the partial file.
  EXPECT_EQ(requests(planned), 1u);
}

TEST_F(DownloaderTest, NoJobTouchesTheTransfersOnceTheBatchHasEnded) {
  // Each blocking job stores its result, then (here, slowly) wakes the
  // driver: the batch must not end, and free what the wake-up uses, first.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // The hook widens the gap between storing a result and waking the driver to 150 ms. A batch that
  // returned as soon as the results were in would be caught inside that gap.
  options.before_wakeup = [&] {
    ++started;
    std::this_thread::sleep_for(150ms);
    ++finished;
  };
  ASSERT_TRUE(run({served("a.bin", content_of(1000)), served("b.bin", content_of(2000, 'b'))}));
  // Without this check the test would also pass if the hook had not run, since 0 equals 0.
  EXPECT_GT(started.load(), 0);
  // A job still sleeping when the batch returned would have raised the first counter but not the
  // second.
  EXPECT_EQ(finished.load(), started.load());
}

TEST_F(DownloaderTest, NetworkFailuresAreRetriedFourTimes) {
  server.get("/files/f.bin", testing::reply(503));
  const PlanItem planned = item("f.bin", content_of(10));
  const auto result = run({planned});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::network("f.bin: server answered 503 Service Unavailable"));
  // One first attempt and four retries, one for each entry of retry_pauses.
  EXPECT_EQ(requests(planned), 5u);
  const auto lines = log.lines_with("retrying in");
  // Five attempts leave four lines, because the last failure is returned to the caller and not
  // followed by a pause. The full text of the first and last lines ties them to the first and last
  // pauses, 10 and 80 ms.
  ASSERT_EQ(lines.size(), 4u);
  const char* expected[] = {"(attempt 1): Network error: f.bin: server answered 503 Service Unavailable; retrying in 10 ms",
                            "(attempt 2)", "(attempt 3)", "(attempt 4): Network error: f.bin: server answered 503 "
                                                          "Service Unavailable; retrying in 80 ms"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
}

TEST_F(DownloaderTest, ConnectionFailureIsANetworkError) {
  PlanItem planned = item("f.bin", "abc");
  // The URL points at a local port with no listener, so the failure comes before any HTTP answer.
  // The expected message names the file and carries no status.
  planned.url = net::Url::parse("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/f.bin").value();
  const auto result = run({planned});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::network("f.bin: could not connect to the server"));
}

// Verification failures: one fresh download, then the mismatch stands;
// a file that changed on the server in between is taken.
TEST_F(DownloaderTest, FailedVerificationDownloadsOnceMore) {
  const std::string content = content_of(20'000);
  // The same length as the right content but different at each byte, so just the digest can tell
  // them apart.
  const std::string wrong = content_of(20'000, 'b');
  const struct {
    const char* name;
    std::string partial;  ///< a complete but wrong partial file, or nothing
    // 100 is far more than the requests a case makes, so it stands for a server that keeps sending
    // the wrong file.
    std::size_t wrong_answers;
    bool succeeds;
    std::size_t requests;
  } cases[] = {
      {"server keeps the wrong file", "", 100, false, 2},
      {"server fixes the file", "", 1, true, 2},
      {"complete partial file with a wrong digest", wrong, 100, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    TestServer local;
    local.get("/files/f.bin", faulty_first(c.wrong_answers, serve(wrong), content));
    TempDir staging;
    const auto staging_files = testing::files_in(staging.path());
    options.files = staging_files.get();
    PlanItem planned = item("f.bin", content);
    planned.url = net::Url::parse(local.url("/files/f.bin")).value();
    if (!c.partial.empty()) testing::write_file(partial_path(staging.path(), planned), c.partial);

    const auto result = download_all({planned}, staging.path(), options, progress, cancel);
    EXPECT_EQ(result.has_value(), c.succeeds);
    if (!result) {
      EXPECT_EQ(result.error(), LauncherError::hash_mismatch("f.bin"));
    }
    // The first two cases make two requests: the failed download and the fresh one. In the third,
    // the partial file fails verification before any request is made, so the one request is the
    // fresh download, and its mismatch is final.
    EXPECT_EQ(local.requests("/files/f.bin"), c.requests);
    EXPECT_EQ(capture.lines_with("f.bin failed verification, downloading it again").size(), 1u);
    // The partial file is gone either way: wrong bytes are dropped after the second mismatch, and
    // right ones have moved to the staged name.
    EXPECT_FALSE(fs::exists(partial_path(staging.path(), planned)));
    EXPECT_EQ(fs::exists(staged_path(staging.path(), planned)), c.succeeds);
  }
}

TEST_F(DownloaderTest, NotFoundStopsTheOthers) {
  // The server announces 8 MiB and then holds the body back, so these three transfers can't finish
  // and are still open when the small file is refused. The batch has to end them instead of
  // waiting.
  const auto held = testing::StreamedBody::declared(8 * 1024 * 1024).hold();
  std::vector<PlanItem> items;
  for (int i = 0; i < 3; ++i) {
    const std::string path = "big" + std::to_string(i) + ".pak";
    server.get("/files/" + path, server.stream(held));
    PlanItem planned = item(path, "");
    planned.size = held.length;
    planned.sha256 = std::string(64, '0');
    items.push_back(planned);
  }
  // A 403 is treated like an absent file: the error is of the not-found kind, and its text keeps
  // the status that was really sent.
  server.get("/files/gone.txt", testing::reply(403));
  items.push_back(item("gone.txt", "abc"));

  const auto result = run(items);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::not_found("gone.txt (403 Forbidden)"));
  EXPECT_EQ(result.error().message(), "The server does not have gone.txt (403 Forbidden)");
  EXPECT_EQ(requests(items.back()), 1u) << "not-found is not retried";
}

TEST_F(DownloaderTest, CancelDuringARetryPauseEndsTheBatch) {
  // With pauses of a minute, the run can't get past its first retry within the ten seconds the
  // test allows. Only the cancel flag can end it in time.
  options.retry_pauses = {60s, 60s, 60s, 60s};
  server.get("/files/f.bin", testing::reply(503));
  const PlanItem planned = item("f.bin", "abc");
  auto running = std::async(std::launch::async, [&] { return run({planned}); });
  // Wait for the first retry to be announced, then cancel.
  for (int i = 0; i < 1000 && log.lines_with("(attempt 1)").empty(); ++i) {
    // The wait also serves as the sleep between looks at the log, giving up to 1000 x 10 ms = 10 s
    // for the first retry line. A run that has already finished here didn't pause at all.
    ASSERT_NE(running.wait_for(10ms), std::future_status::ready);
  }
  cancel = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "a cancelled pause must not run its course";
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::cancelled());
}

TEST_F(DownloaderTest, StalledServerTimesOutAndTricklingOneSucceeds) {
  // Stalled: headers, then nothing.
  server.get("/files/stalled.bin", server.stream(testing::StreamedBody::declared(1000).hold()));
  PlanItem stalled = item("stalled.bin", "");
  // Size and digest match what the server announces, so the plan itself gives no reason to fail
  // and the error comes from the silence alone.
  stalled.size = 1000;
  stalled.sha256 = sha256_hex(testing::body_bytes(0, 1000));
  options.retry_pauses = {10ms, 10ms, 10ms, 10ms};
  // A short limit keeps the stalled attempts brief. The new client also serves the trickling
  // download below, so the limit has to stay well above the 100 ms between its pieces.
  use_idle_limit(300ms);
  const auto result = run({stalled});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::network("stalled.bin: the server did not answer in time"));

  // Trickling: a piece every 100 ms, inside the idle limit.
  server.get("/files/slow.bin", server.stream(testing::StreamedBody::declared(2000).trickle(500, 100ms)));
  PlanItem slow = item("slow.bin", "");
  slow.size = 2000;
  slow.sha256 = sha256_hex(testing::body_bytes(0, 2000));
  ASSERT_TRUE(run({slow}));
  EXPECT_EQ(read_all(staged(slow)), testing::body_bytes(0, 2000));
}

TEST_F(DownloaderTest, EqualItemsStartInPlanOrderSixAtATime) {
  // The handler runs on the server's threads, so it changes the counters and the list under this
  // mutex. The test reads them without it after run() has returned.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> arrivals;
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  bool six_together = false;
  const std::string content = content_of(1000);
  std::vector<PlanItem> items;
  for (int i = 0; i < 25; ++i) {
    const std::string path = fmt::format("f{:02}.bin", i);
    // One content for all 25 files makes their sizes equal, which leaves the plan order to decide
    // who starts first.
    items.push_back(item(path, content));
  }
  server.get(R"(/files/(f\d\d\.bin))", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock lock(mutex);
      arrivals.push_back(request.matches[1]);
      most_in_flight = std::max(most_in_flight, ++in_flight);
      changed.notify_all();
      // The first requests wait for each other: they can only all arrive
      // when six transfers run at once.
      if (arrivals.size() <= 6) {
        // The wait releases the lock, so the other requests can get in. The sixth arrival finds
        // the condition already true and still holds the lock, so it sees exactly six and sets the
        // flag. An earlier one may wake after a seventh has arrived, and then leaves the flag
        // alone.
        if (changed.wait_for(lock, 10s, [&] { return arrivals.size() >= 6; }) && arrivals.size() == 6) {
          six_together = true;
        }
      }
      // The count goes down before the answer is sent. Otherwise the client could finish this file
      // and start the next while it was still counted, and the peak would read seven with just six
      // transfers open.
      --in_flight;
    }
    answer_with(content, request, response);
  });
  ASSERT_TRUE(run(items));
  // This has to stop the test on a mismatch, because the range of the first six arrivals below
  // needs at least six entries.
  ASSERT_EQ(arrivals.size(), 25u);
  EXPECT_TRUE(six_together);
  EXPECT_LE(most_in_flight, 6u);
  // The first six in any order (they race to the server), then plan order
  // as slots free up: never one that is more than five places ahead.
  const std::set<std::string> first(arrivals.begin(), arrivals.begin() + 6);
  EXPECT_EQ(first, (std::set<std::string>{"f00.bin", "f01.bin", "f02.bin", "f03.bin", "f04.bin", "f05.bin"}));
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    // When arrival i comes in, at most five other started files can still be on their way, so its
    // number is at most i + 5. The seventh arrival, index 6, may be f11 at the latest. "f07.bin"
    // gives "07", which stoul reads as decimal 7.
    EXPECT_LE(std::stoul(arrivals[i].substr(1, 2)), i + 5) << arrivals[i];
  }
}

TEST_F(DownloaderTest, LargestFilesStartFirst) {
  std::mutex mutex;
  std::vector<std::string> arrivals;
  std::vector<PlanItem> items;
  // The sizes are listed out of order, so neither plan order nor its reverse would produce the
  // expected sequence.
  for (const std::size_t size : {10u, 5000u, 20u, 90'000u}) {
    const std::string content = content_of(size);
    const std::string path = "s" + std::to_string(size);
    items.push_back(item(path, content));
    // The content is captured by value because the loop's string is gone by the time a request
    // arrives; the mutex and the list outlive the run and are captured by reference.
    server.get("/files/" + path, [&, content](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        arrivals.push_back(request.path);
      }
      answer_with(content, request, response);
    });
  }
  // With one transfer at a time, the order of arrival at the server is the order in which the
  // downloader started the files.
  options.concurrency = 1;
  ASSERT_TRUE(run(items));
  EXPECT_EQ(arrivals, (std::vector<std::string>{"/files/s90000", "/files/s5000", "/files/s20", "/files/s10"}));
}

// nginx serving a release folder: a few files download, then a download
// broken off by killing the server mid-body resumes with Range once it is
// back and ends byte-identical.
TEST(DownloaderNginx, DownloadsAndResumesAfterTheServerDies) {
  if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
  TempDir release;
  TempDir install;
  const fs::path staging = install.path() / "staging";
  std::vector<PlanItem> items;
  std::vector<std::string> contents = {content_of(6 * 1024 * 1024, 'c'), content_of(300'000, 'd'), content_of(1, 'e'),
                                       content_of(12'345, 'f')};
  testing::NginxServer nginx(release.path());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string path = i == 0 ? "data/big.pak" : fmt::format("bin/file{}.dll", i);
    testing::write_file(release.path() / path, contents[i]);
    items.push_back({.path = path,
                     .relative_path = path,
                     .url = net::Url::parse(nginx.url("/" + path)).value(),
                     .size = contents[i].size(),
                     .sha256 = sha256_hex(contents[i])});
  }
  const auto files = testing::files_in(install.path());
  DownloadOptions options;
  options.client = testing::test_clients().downloads.get();
  options.files = files.get();
  options.blocking = &testing::test_runtime().blocking;
  // The interrupted run goes through its retries while nginx is down, so short pauses let it give
  // up quickly.
  options.retry_pauses = {1ms, 1ms, 1ms, 1ms};
  RecordingSink events;
  EventProgressSink progress(events);
  std::atomic<bool> cancel{false};

  // 1. Small files, at full speed.
  ASSERT_TRUE(nginx.start({})) << nginx.error_log();
  const std::vector<PlanItem> small(items.begin() + 1, items.end());
  ASSERT_TRUE(download_all(small, staging, options, progress, cancel));
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_EQ(read_all(staged_path(staging, items[i])), contents[i]);

  // 2. The big file at 1 MiB/s; nginx dies once part of it is on disk.
  ASSERT_TRUE(nginx.start({.limit_rate = 1024 * 1024})) << nginx.error_log();
  const PlanItem& big = items[0];
  // The download runs on another thread so that this one can stop the server in the middle. At 1
  // MiB/s the 6 MiB take about six seconds, which leaves time to do it.
  auto first = std::async(std::launch::async, [&] { return download_all({big}, staging, options, progress, cancel); });
  const fs::path part = partial_path(staging, big);
  for (int i = 0; i < 2000; ++i) {
    std::error_code ignored;
    // On an error, such as the file not being there yet, file_size returns the largest possible
    // value, which would pass the comparison. The error code has to be checked as well.
    if (fs::file_size(part, ignored) > 100'000 && !ignored) break;
    ASSERT_NE(first.wait_for(5ms), std::future_status::ready) << "finished before the server could be stopped";
  }
  nginx.kill();
  const auto failed = first.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LauncherError::Kind::Network) << failed.error().message();
  // Measured after the failed run has returned, when the file no longer grows, so this is the
  // exact offset the next run has to ask for.
  const auto kept = fs::file_size(part);
  // The size must lie strictly between nothing and everything: an empty partial file has nothing
  // to resume, and a complete one would need no request.
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, big.size);

  // 3. Back up, unlimited: the next run resumes where the partial file ends.
  ASSERT_TRUE(nginx.start({})) << nginx.error_log();
  const auto resumed = download_all({big}, staging, options, progress, cancel);
  ASSERT_TRUE(resumed) << resumed.error().message();
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 6 MiB.
  EXPECT_TRUE(read_all(staged_path(staging, big)) == contents[0]) << "staged file differs from the release";
  // The right bytes alone could also come from a fresh download; the offset in the server's log
  // shows that the transfer was resumed.
  EXPECT_NE(nginx.access_log().find(fmt::format("bytes={}-", kept)), std::string::npos) << nginx.access_log();
}

// A release of thousands of small files is driven by more than one thread
// and staged a share at a time while it downloads. Every file arrives under
// its staged name; a failure anywhere (a file the server lacks, a share
// whose flush fails) stops every file, whichever thread drives it, and the
// next run completes the download.
TEST(DownloaderNginx, ThousandsOfFilesAllArriveOrAllStop) {
  if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
  constexpr int kFiles = 5000;
  constexpr int kMissing = 3000;
  TempDir release;
  TempDir install;
  testing::NginxServer nginx(release.path());
  std::vector<std::string> contents;
  std::vector<PlanItem> items;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = fmt::format("d{:02}/f{:04}.txt", i % 50, i);
    // Each content is different, so a file staged under another's name is noticed, yet all are 9
    // bytes long, so size doesn't affect the order.
    contents.push_back(fmt::format("file {:04}", i));
    testing::write_file(release.path() / path, contents.back());
    items.push_back({.path = path,
                     .relative_path = path,
                     .url = net::Url::parse(nginx.url("/" + path)).value(),
                     .size = contents.back().size(),
                     .sha256 = sha256_hex(contents.back())});
  }
  ASSERT_TRUE(nginx.start({})) << nginx.error_log();
  // The log has one line per request and goes on growing through the cases, so a run is measured
  // by the difference between two counts.
  const auto requests_so_far = [&] { return std::ranges::count(nginx.access_log(), '\n'); };
  const auto files = testing::files_in(install.path());
  DownloadOptions options;
  options.client = testing::test_clients().downloads.get();
  options.blocking = &testing::test_runtime().blocking;
  options.retry_pauses = {1ms, 1ms, 1ms, 1ms};
  RecordingSink events;
  EventProgressSink progress(events);
  std::atomic<bool> cancel{false};

  struct Case {
    const char* name;
    bool missing = false;
    bool flush_fails = false;
    std::string_view error = {};
  };
  const Case cases[] = {
      {.name = "every file there"},
      {.name = "one file missing", .missing = true, .error = "not-found"},
      {.name = "a share's flush fails", .flush_fails = true, .error = "io"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case stages into a folder of its own and starts from nothing, while the release folder
    // and the server are shared by all three.
    const fs::path staging = install.path() / c.name;
    const fs::path missing = release.path() / items[kMissing].path;
    if (c.missing) fs::remove(missing);
    testing::FaultyFileOps faulty(install.path());
    if (c.flush_fails) faulty.fail(testing::FileOp::FlushFiles, 1, std::errc::io_error);
    options.files = &faulty;
    const auto asked_before = requests_so_far();
    const auto result = download_all(items, staging, options, progress, cancel);
    const auto asked = requests_so_far() - asked_before;
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      // Exactly one request per file: no file was asked for twice, and none was retried.
      EXPECT_EQ(asked, kFiles);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code(), c.error) << result.error().message();
      if (c.missing) {
        EXPECT_LT(asked, kFiles) << "the files after the failure were not asked for";
        // The file is put back both for the completing run below and for the next case, which
        // expects the whole release to be there.
        testing::write_file(missing, contents[kMissing]);
      }
      // The next run, with the file there and flushes that work, completes.
      options.files = files.get();
      // The second run uses the same staging folder, so it starts from whatever the failed one
      // left there.
      ASSERT_TRUE(download_all(items, staging, options, progress, cancel));
    }
    // Stops at the first wrong file and prints its index, instead of reporting up to 5000
    // failures.
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(read_all(staged_path(staging, items[i])), contents[i]) << i;
  }
}

}  // namespace
}  // namespace morvane::updater
