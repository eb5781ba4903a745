/*
 * Turns requests and answers into length-prefixed bytes and moves bytes through a descriptor,
 * looping over short reads and writes. ReceiveRequest blocks until a whole request is in, while
 * TakeAnswer reads no descriptor and only parses the buffer its caller fills. Nothing is kept
 * between calls, so an unfinished answer lives in that buffer.
 */
#include "tools/batch_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mp::tool {

namespace {

// The ok byte, then two four-byte lengths at offsets 1 and 5.
constexpr size_t kAnswerHead = 9;

void PutU32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Without the unsigned cast, a byte such as 0x80 would sign-extend where char is signed and set
  // the higher bytes too.
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

}  // namespace

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL: a worker that died is an answer to handle, not a SIGPIPE for the batch.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the stream ended; bytes already read stay in buf, but their count is lost.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string Answer(const Outcome& o) {
  std::string a;
  a.push_back(o.ok ? 1 : 0);
  PutU32(&a, static_cast<uint32_t>(o.out.size()));
  PutU32(&a, static_cast<uint32_t>(o.err.size()));
  return a + o.out + o.err;
}

std::optional<Outcome> TakeAnswer(std::string* buf) {
  if (buf->size() < kAnswerHead) return std::nullopt;
  size_t out = GetU32(*buf, 1), err = GetU32(*buf, 5);
  // With out "ab" and err "x" an answer takes 12 bytes: at 11 buf is left untouched for a later
  // call, and bytes past 12 stay as the start of the next answer.
  if (buf->size() < kAnswerHead + out + err) return std::nullopt;
  Outcome o;
  o.ok = (*buf)[0] != 0;
  o.out = buf->substr(kAnswerHead, out);
  o.err = buf->substr(kAnswerHead + out, err);
  buf->erase(0, kAnswerHead + out + err);
  return o;
}

std::string Request(const std::string& path) {
  std::string r;
  PutU32(&r, static_cast<uint32_t>(path.size()));
  return r + path;
}

bool ReceiveRequest(int fd, std::string* path) {
  char head[4];
  if (!ReceiveAll(fd, head, sizeof head)) return false;
  path->assign(GetU32(std::string(head, 4), 0), '\0');
  return ReceiveAll(fd, path->data(), path->size());
}

}  // namespace mp::tool
