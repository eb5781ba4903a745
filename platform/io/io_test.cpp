/*
 * Checks the parts of remote and reader input that need no network, comparing results with literal
 * expectations. Names and header lines are passed as plain strings, the block cache is filled by
 * hand, and a lambda over a string plays the caller's stream. The tests share no fixture, but the
 * reader test changes process-wide options for its duration, and the header test rewrites one
 * temporary file between its cases.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/io/byte_source.h"
#include "platform/io/source_parts.h"

namespace mp::io {
namespace {

TEST(IoNames, OnlyTheRemoteSchemesAreRemote) {
  // The upper-case HTTPS shows that the scheme is matched without regard to case.
  for (const char* name : {"http://h/a.mp4", "HTTPS://h/a.mkv", "s3://bucket/key.avi"})
    EXPECT_TRUE(IsRemoteName(name)) << name;
  // A scheme counts only at the very start and with both slashes, so a URL later in the name
  // leaves it local.
  for (const char* name : {"http:/h/a.mp4", "./http://x", "ftp://h/a", "s3:/b/k", "file:///a",
                           "concat:a|b", "", "video http://x.mp4"})
    EXPECT_FALSE(IsRemoteName(name)) << name;
}

TEST(IoNames, SecretsAreReplaced) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"https://user:pw@host/a.mp4", "https://***@host/a.mp4"},
      {"https://host/a.mp4?X-Amz-Algorithm=AWS4&X-Amz-Credential=AKID%2F1&X-Amz-Signature=ab12",
       "https://host/a.mp4?X-Amz-Algorithm=AWS4&X-Amz-Credential=***&X-Amz-Signature=***"},
      {"http://host/v.mkv?token=s3cr3t&x=1", "http://host/v.mkv?token=***&x=1"},
      {"https://host/a@b.mp4", "https://host/a@b.mp4"},  // an @ in the path is no user
      {"/local/user:pw@odd?token=1", "/local/user:pw@odd?token=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactName(c.name), c.shown) << c.name;
  // The secret's value ends before the colon, so the rest of the message survives.
  EXPECT_EQ(RedactText("cannot open https://u:p@h/x?Signature=zz: refused"),
            "cannot open https://***@h/x?Signature=***: refused");
}

TEST(IoCache, CopiesWhatIsHeldAndFindsTheNextExtent) {
  BlockCache cache;
  cache.Put(0, std::string(100, 'a'));
  cache.Put(1000, std::string(50, 'b'));
  cache.Put(10, std::string(5, 'c'));  // inside the first: the first still answers past it
  char buf[200];
  // The extent starting nearest below 50 is the one at 10, which ends at 15; the copy must still
  // find the first, which gives 100 - 50 = 50 bytes.
  EXPECT_EQ(cache.Copy(50, buf, 200), 50u);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(cache.Copy(100, buf, 10), 0u);
  EXPECT_EQ(cache.NextHeld(100), 1000u);
  EXPECT_EQ(cache.Copy(1049, buf, 10), 1u);
  EXPECT_EQ(buf[0], 'b');
  // Only an extent starting after the offset counts, so the one at 1000 itself is not reported.
  EXPECT_EQ(cache.NextHeld(1000), UINT64_MAX);
}

// A reader that cannot seek is read once up to the budget; what lies beyond fails with the
// budget's reason, and a shorter stream ends where it ends.
TEST(IoReader, ANonSeekableReaderKeepsItsFirstBudget) {
  Options saved = CurrentOptions(), small = saved;
  small.budgetBytes = 1000;
  SetOptions(small);
  for (size_t total : {size_t{600}, size_t{5000}}) {
    std::string data(total, 'x');
    size_t at = 0;
    // With seek left null and size at -1, the reader is an unseekable stream of unknown length.
    ReaderCallbacks cb;
    cb.read = [&](void* buf, size_t n) {
      n = std::min(n, data.size() - at);
      std::memcpy(buf, data.data() + at, n);
      at += n;
      return static_cast<int64_t>(n);
    };
    auto src = OpenReader(cb);
    char buf[400];
    // The 600-byte stream has 100 bytes left after 500; the longer one gives all 400, since 900 is
    // within the budget of 1000.
    EXPECT_EQ(src->ReadAt(500, buf, 400), total == 600 ? 100 : 400);
    if (total == 600) {
      EXPECT_EQ(src->Size(), 600);
      EXPECT_EQ(src->ReadAt(600, buf, 10), 0);
    } else {
      EXPECT_EQ(src->ReadAt(1000, buf, 10), -1);
      EXPECT_NE(src->Problem().find("more than 1000 bytes would be needed"), std::string::npos)
          << src->Problem();
    }
  }
  SetOptions(saved);
}

TEST(IoHeaders, AHeaderFileHoldsNameValueLines) {
  std::string path = ::testing::TempDir() + "/headers-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(path) << "# a comment\nAuthorization: Bearer abc\r\n\nX-Other: 1\n";
  std::vector<std::string> headers;
  std::string error;
  ASSERT_TRUE(ReadHeaderFile(path, &headers, &error)) << error;
  EXPECT_EQ(headers, (std::vector<std::string>{"Authorization: Bearer abc", "X-Other: 1"}));
  std::ofstream(path) << "Bearer secret-token\n";
  headers.clear();
  EXPECT_FALSE(ReadHeaderFile(path, &headers, &error));
  // A rejected line may be a credential, so the error must not quote it.
  EXPECT_EQ(error.find("secret-token"), std::string::npos) << error;
  // A line break inside a line would make one header two.
  std::ofstream(path) << "X-A: b\rHost: elsewhere\n";
  EXPECT_FALSE(ReadHeaderFile(path, &headers, &error));
  std::remove(path.c_str());
  // The explicit length keeps the bytes from the NUL on; without it the last string would be just
  // "A: b".
  for (const std::string& bad :
       {std::string("no colon"), std::string(": no name"), std::string("A b: blank in the name"),
        std::string("A: b\r\nHost: elsewhere"), std::string("A: b\nB: c"),
        std::string("A: b\0c", 7)})
    EXPECT_FALSE(IsHeaderLine(bad)) << bad;
  EXPECT_TRUE(IsHeaderLine("Authorization: Bearer a:b c"));
}

}  // namespace
}  // namespace mp::io
