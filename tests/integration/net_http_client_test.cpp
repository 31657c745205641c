/*
 * Checks the HTTP clients, for the most part with real transfers from an in-process test server. A
 * test that transfers first sets a route on the server and builds a client that accepts the test
 * certificate authority. It then either prepares a handle with callbacks and URL before calling
 * perform, or leaves the whole request to fetch_document. What arrived is compared with what the
 * server holds and with the request or connections it saw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "net/easy_handle.hpp"
#include "net/fetch_document.hpp"
#include "net/http_client.hpp"
#include "support/test_ca.hpp"
#include "support/test_server.hpp"

namespace morvane::net {
namespace {

using namespace std::chrono_literals;
using testing::StreamedBody;
using testing::TestServer;

std::unique_ptr<HttpClient> client_with(ClientSettings settings) {
  // A server started with the shared test authority is accepted because its root joins the
  // settings here. A failed build becomes an exception, which ends the test with the error's
  // message.
  settings.extra_roots_pem = testing::shared_test_ca().root_pem();
  auto client = HttpClient::build(std::move(settings));
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(*client);
}

Url url_of(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) throw std::runtime_error("test URL does not parse: " + text);
  return std::move(*url);
}

TEST(HttpClient, AProgramsClientsHaveTheirKinds) {
  auto clients = HttpClients::build();
  ASSERT_TRUE(clients.has_value());
  const HttpClient& documents = *clients->documents;
  const HttpClient& downloads = *clients->downloads;
  EXPECT_EQ(documents.settings().kind, ClientKind::Document);
  EXPECT_EQ(documents.settings().total_limit, std::chrono::milliseconds(60s));
  EXPECT_EQ(downloads.settings().kind, ClientKind::Download);
  EXPECT_FALSE(downloads.settings().total_limit.has_value());
}

TEST(HttpClient, DownloadsArriveExactlyAsStored) {
  TestServer server;
  const std::string text(10000, 'z');
  server.get("/file.pak", testing::gzip_reply(text));
  auto client = client_with(ClientSettings::for_downloads());

  auto handle = client->new_handle();
  ASSERT_TRUE(handle.has_value());
  std::string body;
  handle->on_body([&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  handle->set_url(url_of(server.url("/file.pak")));
  ASSERT_EQ(handle->perform(), CURLE_OK);
  EXPECT_EQ(handle->response_code(), 200);
  // The body is compared with the compressed bytes, not with the 10000 letters: a client that
  // unpacked the reply would fail here.
  EXPECT_EQ(body, testing::gzip(text));
  const auto seen = server.last_request("/file.pak");
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->header("Accept-Encoding").has_value());
  EXPECT_EQ(seen->header("User-Agent"), "MorvaneLauncher/0.0.3");
}

TEST(HttpClient, TheCancelFlagStopsATransfer) {
  TestServer server;
  // Headers, then silence: only the flag can end this transfer quickly.
  server.get("/file.pak", server.stream(StreamedBody::declared(1000).hold()));
  auto client = client_with(ClientSettings::for_downloads());
  auto handle = client->new_handle();
  ASSERT_TRUE(handle.has_value());
  std::atomic<bool> cancel{false};
  handle->set_cancel_flag(&cancel);
  handle->on_header([&](std::string_view line) {
    // libcurl passes header lines with their line end, so a bare CRLF is the blank line after the
    // last header. The cancel thus falls while the body is awaited.
    if (line == "\r\n") cancel = true;
    return true;
  });
  handle->set_url(url_of(server.url("/file.pak")));
  const CURLcode code = handle->perform();
  EXPECT_EQ(code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_TRUE(handle->cancelled());
  EXPECT_FALSE(handle->transport_error(code).idle_timeout);
}

TEST(HttpClient, ManyThreadsShareOneClient) {
  TestServer server(testing::shared_test_ca());
  server.get("/doc", testing::reply(200, "shared"));
  auto client = client_with(ClientSettings::for_documents());
  // 4 threads with 5 fetches each make 20 requests, yet at most 4 connections may be opened.
  constexpr int kThreads = 4;
  constexpr int kFetchesEach = 5;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      int good = 0;
      for (int i = 0; i < kFetchesEach; ++i) {
        auto result = fetch_document(*client, url_of(server.url("/doc")), 30s);
        if (result && *result == "shared") ++good;
      }
      return good;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), kFetchesEach);
  // Connections were kept and handed on rather than opened per request.
  EXPECT_LE(server.connections(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace morvane::net
