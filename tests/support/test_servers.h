// The loopback servers of the remote-reading tests (tests/servers/servers.py): nginx over HTTP
// and HTTPS serving a media folder, with a location for each way a server misbehaves, and an
// S3-compatible store. They listen on 127.0.0.1 only, on free ports, and end with Stop(), the
// destructor, or the test process itself (however it ends).
//
//   mp::testing::TestServers servers;
//   if (auto why = servers.Start(dir, /*s3=*/true); !why.empty()) GTEST_SKIP() << why;
//   std::string url = servers["http"] + "/plain/" + name;   // see servers.py for the locations
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace mp::testing {

class TestServers {
 public:
  TestServers() = default;
  ~TestServers();
  TestServers(const TestServers&) = delete;
  TestServers& operator=(const TestServers&) = delete;

  // Starts them over mediaDir (with the S3 store, its bucket filled, when s3); empty once they
  // serve, else why not: a server program that is not installed, or one that failed.
  std::string Start(const std::string& mediaDir, bool s3 = false);
  // Ends them and removes their folder; waits a bounded time.
  void Stop();

  // What servers.py said of itself: "http", "https", "https_localhost", "https_self_signed",
  // "https_wrong_name", "ca", "token", "access_log", and with s3 "s3_endpoint", "s3_bucket",
  // "s3_key_id", "s3_secret", "s3_region", "s3_many_prefix", "s3_many_count"; empty if unknown.
  std::string operator[](const std::string& key) const;

  // One line of nginx's access log.
  struct Request {
    int status = 0;
    long long bytes = 0;      // all that was sent, headers too
    long long bodyBytes = 0;  // of the body
    double seconds = 0;
    std::string method, uri, range;  // range: the Range header, "-" when none
  };
  std::vector<Request> Requests() const;

 private:
  std::map<std::string, std::string> values_;
  pid_t pid_ = -1;
  int input_ = -1;  // its standard input: closing it ends the servers
};

}  // namespace mp::testing
