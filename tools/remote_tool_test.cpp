// mediaprobe info over the network, against real servers on loopback (tests/servers): nginx
// over HTTP and HTTPS and an S3 store that checks signatures. The answers for objects are
// those for the same files read locally; each way a server misbehaves ends in a clear error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using mp::testing::Lines;
using mp::testing::Media;
using mp::testing::RunProgram;
using mp::testing::TestServers;
using mp::testing::ToolRun;

namespace {

class Remote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Nothing of the test's environment may send the requests elsewhere.
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
          "AWS_PROFILE", "AWS_ENDPOINT_URL_S3", "SSL_CERT_FILE", "CURL_CA_BUNDLE"})
      ::unsetenv(v);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    media_ = fs::path(Media("mp4_h264_aac.mp4")).parent_path().string();
    servers_ = new TestServers;
    why_ = servers_->Start(media_, /*s3=*/true);
    if (!why_.empty()) return;
    const TestServers& s = *servers_;
    ::setenv("AWS_ENDPOINT_URL", s["s3_endpoint"].c_str(), 1);
    ::setenv("AWS_ACCESS_KEY_ID", s["s3_key_id"].c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", s["s3_secret"].c_str(), 1);
    ::setenv("AWS_REGION", s["s3_region"].c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
  }

  static ToolRun Info(std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    return RunProgram(MP_TOOL, args);
  }
  static ToolRun InfoTrusting(std::vector<std::string> args) {
    ::setenv("CURL_CA_BUNDLE", (*servers_)["ca"].c_str(), 1);
    ToolRun r = Info(std::move(args));
    ::unsetenv("CURL_CA_BUNDLE");
    return r;
  }
  static std::string Http(const std::string& where) { return (*servers_)["http"] + where; }

  static std::string media_, why_;
  static TestServers* servers_;
};
std::string Remote::media_, Remote::why_;
TestServers* Remote::servers_ = nullptr;

// A record without what differs by where the file lives: its name and what reading it cost.
std::string Answer(const std::string& record) {
  static const std::regex name(R"("file":"(?:[^"\\]|\\.)*",)"), cost(R"(,"Read":\{[^}]*\})");
  return std::regex_replace(std::regex_replace(record, name, ""), cost, "");
}

long long Field(const std::string& record, const std::string& key) {
  size_t at = record.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(record.c_str() + at + key.size() + 3);
}

// The generated corpus: every file at the top of the media folder whose name needs no escape
// in a URL.
std::vector<std::string> Corpus(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (e.is_regular_file() && n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"
                                                   "VWXYZ0123456789._-") == std::string::npos)
      names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Remote, EveryAnswerOverHttpHttpsAndS3IsTheLocalOne) {
  std::vector<std::string> names = Corpus(media_);
  ASSERT_GT(names.size(), 20u);
  auto probe = [&](const std::string& prefix, bool trusting) {
    std::vector<std::string> args = {"--json", "-j", "4"};
    for (const std::string& n : names) args.push_back(prefix + n);
    ToolRun r = trusting ? InfoTrusting(args) : Info(args);
    return Lines(r.out);
  };
  std::vector<std::string> local = probe(media_ + "/", false);
  ASSERT_EQ(local.size(), names.size());
  const std::map<std::string, std::string> remote = {
      {"http", Http("/plain/")},
      {"https", (*servers_)["https"] + "/plain/"},
      {"s3", "s3://" + (*servers_)["s3_bucket"] + "/"}};
  for (const auto& [how, prefix] : remote) {
    const size_t logged = servers_->Requests().size();
    std::vector<std::string> got = probe(prefix, how == "https");
    ASSERT_EQ(got.size(), names.size()) << how;
    std::map<std::string, long long> sent;  // by nginx, of each file's body
    if (how == "http") {
      std::vector<TestServers::Request> log = servers_->Requests();
      for (size_t k = logged; k < log.size(); ++k) sent[log[k].uri] += log[k].bodyBytes;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(Answer(got[i]), Answer(local[i])) << how << " " << names[i];
      EXPECT_NE(got[i].find("\"file\":\"" + prefix + names[i] + "\""), std::string::npos);
      // The head and the tail in at most two round trips, and little more.
      EXPECT_LE(Field(got[i], "Requests"), 4) << how << " " << names[i];
      // A file that the head holds is read once, in one request; one that the head and the
      // tail hold, once in two.
      const auto size = static_cast<long long>(fs::file_size(media_ + "/" + names[i]));
      if (size > 0 && size <= 512 * 1024) {
        EXPECT_EQ(Field(got[i], "Bytes"), size) << how << " " << names[i];
        EXPECT_EQ(Field(got[i], "Requests"), size <= 256 * 1024 ? 1 : 2) << how << " " << names[i];
        if (how == "http") {
          EXPECT_EQ(sent["/plain/" + names[i]], size) << names[i];
        }
      }
    }
  }
}

TEST_F(Remote, WhatAServerDoesWrongIsAClearError) {
  const std::string f = "mp4_h264_aac.mp4";
  const std::string token = (*servers_)["token"];
  const std::string headerFile =
      ::testing::TempDir() + "/remote-headers-" + std::to_string(::getpid());
  std::ofstream(headerFile) << "# the token\nAuthorization: Bearer " << token << "\n";
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: the local answer
  } cases[] = {
      {{Http("/noranges/" + f)}, ""},
      {{Http("/redirect/" + f)}, ""},
      {{Http("/flaky/" + f + "?t=1")}, ""},
      {{Http("/busy/" + f + "?t=1")}, ""},
      {{Http("/chunked/" + f)}, ""},
      {{Http("/nosize/" + f)}, ""},
      {{"--header", "Authorization: Bearer " + token, Http("/token/" + f)}, ""},
      {{"--header-file", headerFile, Http("/token/" + f)}, ""},
      {{Http("/token/" + f)}, "HTTP 401 Unauthorized"},
      {{"--header", "Authorization: Bearer wrong-token", Http("/token/" + f)},
       "HTTP 403 Forbidden"},
      {{Http("/gone/" + f)}, "HTTP 410 Gone"},
      {{Http("/plain/no-such-file.mp4")}, "HTTP 404 Not Found"},
      {{Http("/loop/" + f)}, "too many redirects"},
      {{Http("/cut/" + f)}, "closed the connection before the body was complete"},
      // Larger than the head: its tail is a second request, which sees the change.
      {{Http("/changing/avi_xvid_pcm.avi")}, "the object changed while it was read (twice)"},
      {{"--timeout", "3", Http("/slow/" + f)}, "timed out after 3 s"},
      {{"--budget", "16K", Http("/noranges/" + f)}, "more than 16384 bytes would be needed"},
      {{(*servers_)["https"] + "/plain/" + f}, "TLS certificate does not verify"},
      {{(*servers_)["https_wrong_name"] + "/plain/" + f}, "TLS certificate does not verify"},
  };
  const std::string expected = Answer(Info({"--json", media_ + "/" + f}).out);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = Info(args);
    const std::string what = c.args.back();
    if (!*c.error) {
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(Answer(r.out), expected) << what;
    } else {
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << what << ": " << r.err;
      EXPECT_NE(r.out.find(c.error), std::string::npos) << what << ": " << r.out;
    }
    // A header's value is never shown.
    EXPECT_EQ(r.err.find(token), std::string::npos) << what;
    EXPECT_EQ(r.err.find("wrong-token"), std::string::npos) << what;
  }
  // Without the size in the head's answer, the tail of a larger file is asked as a suffix.
  const std::string avi = "avi_xvid_pcm.avi";
  ToolRun sizeless = Info({"--json", Http("/nosize/" + avi)});
  EXPECT_EQ(Answer(sizeless.out), Answer(Info({"--json", media_ + "/" + avi}).out)) << sizeless.err;
  // Only --insecure gets past a certificate that does not verify, and it says so; https never
  // falls back to http on a redirect.
  ToolRun insecure = Info({"--json", "--insecure", (*servers_)["https"] + "/plain/" + f});
  EXPECT_EQ(insecure.status, 0);
  EXPECT_EQ(Answer(insecure.out), expected);
  EXPECT_NE(insecure.err.find("--insecure"), std::string::npos);
  ToolRun down = InfoTrusting({(*servers_)["https"] + "/tohttp/" + f});
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.err.find("refused"), std::string::npos) << down.err;
  fs::remove(headerFile);
}

// A server that streams what it makes (no length, no ranges) past the budget: a body that no
// demuxer knows is no media, not an empty file.
TEST_F(Remote, AStreamOfUnknownLengthThatIsNoMediaIsNotEmpty) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("remote-streamed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "noise.bin") << std::string(2 << 20, '\0');
  TestServers other;
  std::string why = other.Start(dir.string());
  if (!why.empty()) GTEST_SKIP() << why;
  ToolRun r = Info({"--json", "--budget", "1536K", other["http"] + "/streamed/noise.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"error\":\"cannot be read as media: not a media file\""),
            std::string::npos)
      << r.out;
  other.Stop();
  fs::remove_all(dir);
}

TEST_F(Remote, SecretsInNamesAreNeverShown) {
  std::string base = Http("");
  std::string name = base.replace(0, 7, "http://user:pa55word@") +
                     "/plain/no-such.mp4?X-Amz-Credential=AKIDSECRET&X-Amz-Signature=5ig&n=1";
  ToolRun r = Info({name});
  EXPECT_EQ(r.status, 1);
  for (const char* secret : {"pa55word", "AKIDSECRET", "5ig"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("http://***@"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("X-Amz-Signature=***&n=1"), std::string::npos) << r.err;
}

TEST_F(Remote, AnS3PrefixIsWalkedAsAFolder) {
  const std::string bucket = "s3://" + (*servers_)["s3_bucket"] + "/";
  ToolRun r = Info({"--json", "--stats", bucket + (*servers_)["s3_many_prefix"]});
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(std::to_string(lines.size()), (*servers_)["s3_many_count"]);  // more than one page
  std::vector<std::string> names;
  for (const std::string& l : lines) names.push_back(l.substr(0, l.find("\",\"ok\"")));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(r.err.find("for " + (*servers_)["s3_many_count"] + " files"), std::string::npos)
      << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);

  ::setenv("AWS_SECRET_ACCESS_KEY", "not-the-secret", 1);
  ToolRun denied = Info({bucket + "mp4_h264_aac.mp4", bucket + "many/"});
  ::setenv("AWS_SECRET_ACCESS_KEY", (*servers_)["s3_secret"].c_str(), 1);
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.err.find("HTTP 403"), std::string::npos) << denied.err;
  EXPECT_EQ(denied.err.find("not-the-secret"), std::string::npos) << denied.err;
}

}  // namespace

namespace {

// playable and graph take info's options for remote reads: the answers for objects are those
// for the local file, and each refusal is a clear error that shows no secret.
TEST_F(Remote, PlayableAndGraphTakeTheRemoteOptions) {
  const std::string f = "mp4_h264_aac.mp4", local = media_ + "/" + f;
  const std::string token = (*servers_)["token"];
  const std::string headerFile =
      ::testing::TempDir() + "/remote-headers-2-" + std::to_string(::getpid());
  std::ofstream(headerFile) << "Authorization: Bearer " << token << "\n";
  const std::string https = (*servers_)["https"] + "/plain/" + f;
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: the local answer
  } cases[] = {
      {{"--header", "Authorization: Bearer " + token, Http("/token/" + f)}, ""},
      {{"--header-file", headerFile, "--connect-timeout", "5", Http("/token/" + f)}, ""},
      {{"--insecure", https}, ""},
      {{"--budget=1M", "--timeout", "30", Http("/plain/" + f)}, ""},
      {{Http("/token/" + f)}, "HTTP 401 Unauthorized"},
      {{"--header", "Authorization: Bearer wrong-token", Http("/token/" + f)},
       "HTTP 403 Forbidden"},
      {{https}, "TLS certificate does not verify"},
      {{"--timeout", "2", Http("/slow/" + f)}, "timed out after 2 s"},
  };
  for (std::vector<std::string> command :
       std::vector<std::vector<std::string>>{{"playable"}, {"graph"}}) {
    // The graph names its source filter by the file's name.
    auto answer = [&](std::string out, const std::string& name) {
      for (size_t at; (at = out.find(name)) != std::string::npos;)
        out.replace(at, name.size(), "F");
      return out;
    };
    std::vector<std::string> args = command;
    args.push_back(local);
    const ToolRun expected = RunProgram(MP_TOOL, args);
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const Case& c : cases) {
      args = command;
      args.insert(args.end(), c.args.begin(), c.args.end());
      ToolRun r = RunProgram(MP_TOOL, args);
      const std::string what = command[0] + " " + c.args.back();
      if (!*c.error) {
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(answer(r.out, c.args.back()), answer(expected.out, local)) << what;
      } else {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << what << ": " << r.err;
      }
      EXPECT_EQ(r.err.find(token), std::string::npos) << what;
      EXPECT_EQ(r.err.find("wrong-token"), std::string::npos) << what;
    }
    args = command;
    args.insert(args.end(), {"--budget", "lots", local});
    EXPECT_EQ(RunProgram(MP_TOOL, args).status, 2);
  }
  fs::remove(headerFile);
}

TEST_F(Remote, ADvdVolumeMustBeLocal) {
  const size_t before = servers_->Requests().size();
  const std::string name = Http("/plain/disc.iso?X-Amz-Signature=5ig");
  ToolRun r = RunProgram(MP_TOOL, {"dvd", name});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a DVD-Video volume must be local"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("5ig"), std::string::npos) << r.err;
  EXPECT_EQ(servers_->Requests().size(), before);  // nothing asked of the server
}

}  // namespace
