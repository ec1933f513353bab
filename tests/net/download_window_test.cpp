// The download page thread: fetched at start and every interval while a step uses it, never
// while idle, ended promptly by a forced release, also in the middle of a fetch.
#include "net/download_window.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/http_server.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, at most ten seconds.
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

class DownloadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Set("/down", "<html/>");
    window_.SetIntervalForTesting(50ms);
    window_.SetPageUrlSourceForTesting([this] { return server_.BaseUrl() + "/down"; });
  }
  void TearDown() override { window_.Release(true); }

  testing::HttpServer server_;
  DownloadWindow& window_ = DownloadWindow::Instance();
};

TEST_F(DownloadWindowTest, FetchesAtStartAndWhileInUseButNotWhileIdle) {
  window_.Acquire();
  EXPECT_EQ(window_.UseCount(), 2);
  ASSERT_TRUE(WaitFor([&] { return server_.RequestCount() >= 3; })) << "reloaded while in use";
  const std::string head = server_.LastRequestHead();
  EXPECT_EQ(head.rfind("GET /down ", 0), 0u) << head;
  EXPECT_NE(head.find("Pragma: no-cache"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;

  window_.Release(false);
  EXPECT_EQ(window_.UseCount(), 1);
  std::this_thread::sleep_for(100ms);  // a fetch under way when released may still finish
  const int idle = window_.FetchCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window_.FetchCount(), idle) << "an idle window fetches nothing";

  window_.Acquire();
  window_.Acquire();
  window_.Release(false);
  EXPECT_EQ(window_.UseCount(), 2);
  ASSERT_TRUE(WaitFor([&] { return window_.FetchCount() >= idle + 2; })) << "one user left";

  window_.Release(true);
  EXPECT_EQ(window_.UseCount(), 0);
  const int ended = window_.FetchCount();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(window_.FetchCount(), ended) << "the thread has ended";

  window_.Acquire();  // a later user starts a new thread
  EXPECT_TRUE(WaitFor([&] { return window_.FetchCount() > ended; }));
}

TEST_F(DownloadWindowTest, AForcedReleaseEndsAFetchThatHangs) {
  // A server that accepts the connection and never answers.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/down";
  window_.SetPageUrlSourceForTesting([url] { return url; });

  window_.Acquire();
  ASSERT_TRUE(WaitFor([&] { return window_.FetchCount() == 1; }));
  std::this_thread::sleep_for(200ms);  // the fetch now waits for an answer that never comes
  const auto start = std::chrono::steady_clock::now();
  window_.Release(true);
  // The fetch's own time limit is a minute; the release must not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(window_.UseCount(), 0);
  ::close(listener);
}

TEST(DownloadWindowPage, IsTheDownPageOnTheUpdateHost) {
  const struct {
    const char* update;
    const char* page;
  } cases[] = {
      {"http://127.0.0.1:8470/centers", "http://127.0.0.1:8470/down"},
      {"https://user:secret@tc.example/a/b?x=1#f", "https://tc.example/down"},
      {"ftp://tc.example/centers", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadWindow::PageUrlFor(c.update), c.page) << c.update;
}

}  // namespace
}  // namespace qx
