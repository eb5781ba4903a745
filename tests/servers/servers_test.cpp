// The C++ side of the loopback test servers: they come up, serve what the folder holds, log
// each request, and are gone after Stop() and after the test process is killed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using mp::testing::RunProgram;
using mp::testing::TestServers;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "mp-servers-test-XXXXXX").string();
    // mkdtemp writes the unique ending into t itself, so t is the folder's path once the call
    // succeeds; on failure path stays empty.
    path = ::mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Whether something accepts connections on 127.0.0.1:port.
bool Listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On the loopback a port without a listener refuses at once, so this blocking connect serves as
  // a quick probe.
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

int PortOf(const std::string& url) {
  return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

std::string RandomBytes(size_t n) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 g(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

}  // namespace

TEST(TestServers, ServeRangesLogThemAndStop) {
  // Declared before the servers, so that it is destroyed after them and the folder outlives the
  // processes that serve it.
  TempDir media;
  const std::string data = RandomBytes(100000);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the servers start. The space in its name makes the URLs below need %20.
  std::ofstream(media.path + "/a file.bin", std::ios::binary) << data;
  TestServers servers;
  if (auto why = servers.Start(media.path, /*s3=*/true); !why.empty()) GTEST_SKIP() << why;
  // A copy, because Stop() clears the values and the port is still needed after it.
  const std::string http = servers["http"];
  ASSERT_EQ(http.rfind("http://127.0.0.1:", 0), 0u) << http;

  for (const std::string& base : {http, servers["https"]}) {
    // Both ends of a byte range are included: 500-1499 is 1000 bytes starting at offset 500.
    auto got = RunProgram(
        "curl", {"-sS", "--cacert", servers["ca"], "-r", "500-1499", base + "/plain/a%20file.bin"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, data.substr(500, 1000));
  }
  // The body goes to /dev/null and -w prints the status, so the output is the three digits alone.
  auto denied = RunProgram(
      "curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", http + "/token/a%20file.bin"});
  EXPECT_EQ(denied.out, "401");
  auto allowed = RunProgram("curl", {"-s", "-H", "Authorization: Bearer " + servers["token"],
                                     http + "/token/a%20file.bin"});
  EXPECT_EQ(allowed.out, data);

  // The same bytes from the S3 store, for a signed request only.
  const std::vector<std::string> signedGet{
      "-sS",
      "--aws-sigv4",
      "aws:amz:" + servers["s3_region"] + ":s3",
      "--user",
      servers["s3_key_id"] + ":" + servers["s3_secret"],
      "-H",
      "x-amz-content-sha256: UNSIGNED-PAYLOAD",
      "-r",
      "10-19",
      servers["s3_endpoint"] + "/" + servers["s3_bucket"] + "/a%20file.bin"};
  // 10-19 is ten bytes, again with both ends included.
  EXPECT_EQ(RunProgram("curl", signedGet).out, data.substr(10, 10));
  auto unsignedGet =
      RunProgram("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                          servers["s3_endpoint"] + "/" + servers["s3_bucket"] + "/a%20file.bin"});
  EXPECT_EQ(unsignedGet.out, "403");

  // Has to come before Stop(), which forgets where the access log is.
  auto requests = servers.Requests();
  // The store's requests are logged too, on its own port; these are the media's.
  std::erase_if(requests,
                [&](const auto& r) { return r.uri.rfind("/" + servers["s3_bucket"], 0) == 0; });
  // In the order they were made: the range over HTTP, the same over HTTPS, the refused request and
  // the one with the token.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].status, 206);
  EXPECT_EQ(requests[0].bodyBytes, 1000);
  EXPECT_EQ(requests[0].range, "bytes=500-1499");
  EXPECT_EQ(requests[0].uri, "/plain/a%20file.bin");
  EXPECT_EQ(requests[2].status, 401);
  EXPECT_EQ(requests[3].bodyBytes, 100000);
  // This count includes the headers, so it must exceed the 100000 bytes of the body.
  EXPECT_GT(requests[3].bytes, 100000);

  // Read before Stop(), after which the lookup would give an empty text and the check for the
  // folder would prove nothing.
  const std::string work = servers["work"];
  servers.Stop();
  EXPECT_FALSE(Listening(PortOf(http)));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(servers["http"], "");
}

// A test that is killed takes its servers along.
TEST(TestServers, GoWhenTheTestIsKilled) {
  TempDir media;
  // The child sends its server's port through this pipe, since the parent cannot know which free
  // port was taken.
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  // The servers are started in a child so that it can be killed with SIGKILL, which runs no
  // destructor and no Stop(). The folder stays the parent's to remove.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ports[0]);
    TestServers servers;
    const std::string why = servers.Start(media.path);
    // 0 tells the parent that the start failed, so that it can skip the test instead of waiting
    // for the time limit.
    const int port = why.empty() ? PortOf(servers["http"]) : 0;
    (void)!::write(ports[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  ::close(ports[1]);
  int port = 0;
  // The servers' own start is bounded; this wait is too, so that the test never hangs.
  pollfd ready{ports[0], POLLIN, 0};
  if (::poll(&ready, 1, 120 * 1000) != 1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ports[0]);
    FAIL() << "the child that starts the servers said nothing in 120 s";
  }
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ports[0]);
  if (port == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    GTEST_SKIP() << "the test servers could not start";
  }
  // Shows that the server was up before the kill; otherwise finding it gone afterwards would mean
  // nothing.
  ASSERT_TRUE(Listening(port));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The waitpid above covers the child alone. The servers are not this process's children and end
  // a little later on their own, so their port is polled.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {  // up to 20 s
    gone = !Listening(port);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}
