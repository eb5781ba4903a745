// HTTP(S) and S3 objects over libcurl. A probe's reads go through a block cache: the first
// fetch asks for the head of the object and, as soon as the head's answer tells the object's
// size, for its tail (two ranges, the second asked while the first still comes), since the
// formats that keep their index or their last timestamps at the end (MP4, AVI, MPEG-TS and PS)
// need both; an object that the head holds whole is fetched once. A miss later fetches a
// range that grows while the demuxer reads on. Connections live in one process-wide share, so the
// files of one host reuse them.
#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/io/source_parts.h"

namespace mp::io {

namespace {

constexpr uint64_t kHead = 256 * 1024;
constexpr uint64_t kTail = 256 * 1024;
constexpr uint64_t kFirstReadAhead = 64 * 1024;
constexpr uint64_t kMaxReadAhead = 4 << 20;
// What an error answer's body may hold that we keep (S3 puts its reason there).
constexpr size_t kMaxErrorBody = 4096;

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The process's curl: initialised once, one share of connections, DNS answers and TLS
// sessions for every transfer of the process.
struct CurlShare {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* p) {
  static_cast<CurlShare*>(p)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* p) {
  static_cast<CurlShare*>(p)->locks[data].unlock();
}
// A forked worker makes a share of its own: the connections of its parent's share are the
// parent's sockets (the parent's share is left alone, never cleaned up, in the worker).
CURLSH* Share() {
  static std::mutex m;
  static CurlShare* s = nullptr;
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(m);
  if (s && owner == ::getpid()) return s->share;
  owner = ::getpid();
  s = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* c = new CurlShare;
    c->share = curl_share_init();
    curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return c;
  }();
  return s->share;
}

// Where an s3:// name goes and how it is signed.
struct Target {
  std::string url;  // without secrets of the store; a name's own credentials stay in it
  bool https = false;
  bool s3 = false;
  std::string region, keyId, secret, token;
};

std::string Ini(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path);
  std::string line, current;
  while (std::getline(in, line)) {
    auto trim = [](std::string s) {
      size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos && current == section && trim(line.substr(0, eq)) == key)
      return trim(line.substr(eq + 1));
  }
  return {};
}

// AWS's URI encoding: unreserved characters as they are, every other byte as %XY.
std::string AwsEncode(const std::string& s, bool keepSlash) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The store's settings for s3://: credentials and region from the standard variables, else
// the shared credentials and config files of the profile (AWS_PROFILE, else "default").
// AWS_ENDPOINT_URL names a store that is not AWS; it is addressed path-style.
void S3Settings(Target* t, std::string* base, const std::string& bucket) {
  std::string home = Env("HOME");
  std::string profile = Env("AWS_PROFILE").empty() ? "default" : Env("AWS_PROFILE");
  std::string credentials = Env("AWS_SHARED_CREDENTIALS_FILE");
  if (credentials.empty() && !home.empty()) credentials = home + "/.aws/credentials";
  std::string config = Env("AWS_CONFIG_FILE");
  if (config.empty() && !home.empty()) config = home + "/.aws/config";
  t->keyId = Env("AWS_ACCESS_KEY_ID");
  t->secret = Env("AWS_SECRET_ACCESS_KEY");
  t->token = Env("AWS_SESSION_TOKEN");
  if (t->keyId.empty() && !credentials.empty()) {
    t->keyId = Ini(credentials, profile, "aws_access_key_id");
    t->secret = Ini(credentials, profile, "aws_secret_access_key");
    t->token = Ini(credentials, profile, "aws_session_token");
  }
  t->region = Env("AWS_REGION");
  if (t->region.empty()) t->region = Env("AWS_DEFAULT_REGION");
  if (t->region.empty() && !config.empty()) {
    t->region = Ini(config, profile == "default" ? "default" : "profile " + profile, "region");
  }
  if (t->region.empty()) t->region = "us-east-1";
  std::string endpoint = Env("AWS_ENDPOINT_URL_S3");
  if (endpoint.empty()) endpoint = Env("AWS_ENDPOINT_URL");
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  if (!endpoint.empty())
    *base = endpoint + "/" + AwsEncode(bucket, false);
  else
    *base = "https://" + bucket + ".s3." + t->region + ".amazonaws.com";
  t->s3 = true;
}

bool Resolve(const std::string& name, Target* t, std::string* problem) {
  if (name.compare(0, 5, "s3://") != 0 && name.compare(0, 5, "S3://") != 0) {
    t->url = name;
  } else {
    std::string rest = name.substr(5);
    size_t slash = rest.find('/');
    std::string bucket = rest.substr(0, slash);
    std::string key = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (bucket.empty() || key.empty()) {
      *problem = "an s3:// name is s3://BUCKET/KEY";
      return false;
    }
    std::string base;
    S3Settings(t, &base, bucket);
    t->url = base + "/" + AwsEncode(key, true);
  }
  t->https = t->url.compare(0, 8, "https://") == 0 || t->url.compare(0, 8, "HTTPS://") == 0;
  return true;
}

// One range asked of the server, and what came back.
struct Want {
  uint64_t offset = 0, length = 0;
  bool suffix = false;  // the last `length` bytes
  // The last `length` bytes past the first want, asked once the first want's answer has told
  // the object's size (its headers, while its body still comes): never when the first want
  // holds the whole object, so that a small object is fetched once.
  bool afterFirst = false;
};
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  uint64_t start = 0;
  int64_t total = -1;   // from Content-Range, else Content-Length of a whole body
  int64_t length = -1;  // Content-Length
  bool capped = false;  // a whole body stopped at the budget
  std::string etag, lastModified, location;
  char error[CURL_ERROR_SIZE] = {};
};

struct Transfer {
  const Want* want;
  Reply* reply;
  CURL* easy;
  uint64_t* spent;
  uint64_t budget;
};

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  Reply& r = *t->reply;
  if (line.compare(0, 5, "HTTP/") == 0) {  // each hop of a redirect starts anew
    r.etag.clear();
    r.lastModified.clear();
    r.total = r.length = -1;
    r.start = 0;
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return size * n;
  std::string key = line.substr(0, colon);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string value = line.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  if (key == "etag") {
    r.etag = value;
  } else if (key == "last-modified") {
    r.lastModified = value;
  } else if (key == "content-length") {
    r.length = std::strtoll(value.c_str(), nullptr, 10);
  } else if (key == "content-range") {
    // "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"
    size_t sp = value.find(' '), slash = value.find('/');
    if (sp != std::string::npos && slash != std::string::npos) {
      r.start = std::strtoull(value.c_str() + sp + 1, nullptr, 10);
      if (value[slash + 1] != '*') r.total = std::strtoll(value.c_str() + slash + 1, nullptr, 10);
    }
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  Reply& r = *t->reply;
  size_t bytes = size * n;
  CountRead(bytes, 0);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    if (r.body.size() < kMaxErrorBody)
      r.body.append(data, std::min(bytes, kMaxErrorBody - r.body.size()));
    return bytes;
  }
  if (status == 206) {
    if (r.body.size() + bytes > t->want->length) return 0;  // more than asked: no range server
    r.body.append(data, bytes);
    *t->spent += bytes;
    return bytes;
  }
  // A whole body where a range was asked: the server ignores ranges. The tail's request of
  // such a server reads nothing; the head's keeps the body up to the budget, then stops.
  if (t->want->suffix || t->want->afterFirst) return 0;
  size_t room = *t->spent < t->budget ? static_cast<size_t>(t->budget - *t->spent) : 0;
  size_t take = std::min(room, bytes);
  r.body.append(data, take);
  *t->spent += take;
  if (take < bytes) {
    r.capped = true;
    return 0;
  }
  return bytes;
}

// What the user may read of an HTTP status.
std::string StatusText(long status, int* number) {
  *number = EIO;
  switch (status) {
    case 401:
      *number = EACCES;
      return "HTTP 401 Unauthorized (the server wants credentials)";
    case 403:
      *number = EACCES;
      return "HTTP 403 Forbidden (access denied)";
    case 404:
      *number = ENOENT;
      return "HTTP 404 Not Found (no such object)";
    case 410:
      *number = ENOENT;
      return "HTTP 410 Gone (the object was removed)";
    case 429:
      return "HTTP 429 Too Many Requests (the server kept refusing)";
    default:
      return "HTTP " + std::to_string(status) +
             (status >= 500 ? " (the server failed)" : " (the server refused the request)");
  }
}

std::string CurlText(CURLcode code, const Reply& r, const Target& t, double timeout, int* number) {
  *number = EIO;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      *number = ETIMEDOUT;
      char text[64];
      std::snprintf(text, sizeof text, "timed out after %g s", timeout);
      return text;
    }
    case CURLE_TOO_MANY_REDIRECTS:
      *number = ELOOP;
      return "too many redirects (a redirect loop?)";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return t.https ? "redirected from https to a scheme other than https, which is refused"
                     : "redirected to a scheme other than http or https, which is refused";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      *number = EACCES;
      return "the server's TLS certificate does not verify (--insecure skips the check)";
    case CURLE_COULDNT_RESOLVE_HOST:
      *number = ENOENT;
      return "cannot resolve the host";
    case CURLE_COULDNT_CONNECT:
      *number = ECONNREFUSED;
      return "cannot connect to the server";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
      return "the server closed the connection before the body was complete";
    default:
      return r.error[0] ? RedactText(r.error) : curl_easy_strerror(code);
  }
}

bool Retryable(const Reply& r) {
  if (r.total == 0) return false;  // an empty object: nothing can come (see Store::Open)
  if (r.code == CURLE_OK) return r.status == 429 || r.status >= 500;
  return r.code == CURLE_PARTIAL_FILE || r.code == CURLE_RECV_ERROR ||
         r.code == CURLE_GOT_NOTHING || r.code == CURLE_SEND_ERROR;
}

// One object's state across the sources opened on it during one probe (the play check and the
// probe open it each): its cache, identity and what has been spent of the budget.
struct Store {
  std::string name;
  Target target;
  Options options;
  double deadline = 0;
  BlockCache cache;
  SourceIdentity id;
  bool known = false;   // id holds the first answer's identity
  uint64_t spent = 0;   // body bytes kept, against the budget
  bool whole = false;   // the server ignores ranges: the cache holds the body from 0
  bool capped = false;  // and the body was longer than the budget
  uint64_t readAhead = kFirstReadAhead, lastMissEnd = 0;
  bool changed = false;
  bool nobody = false;  // HEAD requests: the identity alone
  std::string problem;
  int number = 0;

  void Fail(std::string text, int num) {
    problem = std::move(text);
    number = num;
  }

  curl_slist* Headers() const {
    curl_slist* list = nullptr;
    for (const std::string& h : options.headers) list = curl_slist_append(list, h.c_str());
    if (target.s3) {
      // The hash of an empty body: every request here is a GET.
      list = curl_slist_append(list,
                               "x-amz-content-sha256: "
                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
      if (!target.token.empty())
        list = curl_slist_append(list, ("x-amz-security-token: " + target.token).c_str());
    }
    return list;
  }

  CURL* Easy(const std::string& url, curl_slist* headers, long remainingMs) const {
    CURL* e = curl_easy_init();
    if (!e) return nullptr;
    curl_easy_setopt(e, CURLOPT_SHARE, Share());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to http: a redirect may not take the request out of TLS.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, target.https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(options.connectTimeoutSeconds * 1000)));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, remainingMs));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "mediaprobe");
    if (nobody) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (options.insecure) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // The usual variables that name another store of trusted certificates.
    for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
      if (const char* ca = std::getenv(var); ca && *ca) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca);
        break;
      }
    if (target.s3 && !target.keyId.empty()) {
      std::string sigv4 = "aws:amz:" + target.region + ":s3";
      curl_easy_setopt(e, CURLOPT_AWS_SIGV4, sigv4.c_str());
      curl_easy_setopt(e, CURLOPT_USERNAME, target.keyId.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, target.secret.c_str());
    }
    return e;
  }

  double Timeout() const {
    return options.timeoutSeconds > 0 ? options.timeoutSeconds : kDefaultTimeoutSeconds;
  }
  long RemainingMs() const { return static_cast<long>((deadline - Now()) * 1000); }

  // Runs the wants in parallel, retrying what failed for a passing reason (429, 5xx, a dropped
  // connection) up to the retries, within the time-out. rangeless: a plain GET (listings).
  void Perform(const std::vector<Want>& wants, std::vector<Reply>* replies, const std::string& url,
               bool rangeless = false) {
    replies->assign(wants.size(), Reply{});
    std::vector<Want> asked = wants;  // a want asked after the first is settled when it starts
    std::vector<size_t> todo(wants.size());
    for (size_t i = 0; i < todo.size(); ++i) todo[i] = i;
    curl_slist* headers = Headers();
    for (int attempt = 0; !todo.empty(); ++attempt) {
      if (RemainingMs() <= 0) {
        for (size_t i : todo) (*replies)[i].code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      CURLM* multi = curl_multi_init();
      if (!multi) {  // no memory, or no libcurl to load: curl_easy_strerror says which
        for (size_t i : todo) (*replies)[i].code = CURLE_FAILED_INIT;
        break;
      }
      std::vector<Transfer> transfers;
      transfers.reserve(todo.size());
      std::vector<std::string> ranges(todo.size());
      std::vector<size_t> waiting;  // afterFirst wants not started yet
      bool firstDone = false;
      auto start = [&](size_t i) {
        (*replies)[i] = Reply{};
        CURL* e = Easy(url, headers, RemainingMs());
        transfers.push_back({&asked[i], &(*replies)[i], e, &spent, options.budgetBytes});
        Transfer& t = transfers.back();
        const Want& w = asked[i];
        if (!rangeless) {
          std::string& range = ranges[transfers.size() - 1];
          range = w.suffix
                      ? "-" + std::to_string(w.length)
                      : std::to_string(w.offset) + "-" + std::to_string(w.offset + w.length - 1);
          curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.reply->error);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_multi_add_handle(multi, e);
        CountRead(0, 1);
      };
      for (size_t i : todo) {
        if (wants[i].afterFirst && todo.front() == 0 && i != 0)
          waiting.push_back(i);
        else
          start(i);
      }
      // Once the first want's answer says how large the object is, a want after it asks for
      // what lies past it, or nothing (an answer without a size: the whole body, a failure).
      auto settle = [&] {
        const Reply& first = (*replies)[0];
        long status = 0;
        curl_easy_getinfo(transfers[0].easy, CURLINFO_RESPONSE_CODE, &status);
        bool sized = status == 206 && first.total >= 0;
        if (!sized && !firstDone) return false;
        for (size_t i : waiting) {
          const uint64_t past = wants[0].offset + wants[0].length;
          if (sized && static_cast<uint64_t>(first.total) > past) {
            uint64_t total = static_cast<uint64_t>(first.total);
            asked[i] = {std::max(past, total - std::min(total, wants[i].length)), 0, false, true};
            asked[i].length = total - asked[i].offset;
            start(i);
          } else if (status == 206 && first.total < 0 && first.body.size() >= wants[0].length) {
            // A range answered without the object's size ("bytes 0-N/*"): the tail as a suffix.
            asked[i] = wants[i];
            start(i);
          } else {
            (*replies)[i] = Reply{};  // not asked: nothing lies past the first answer
          }
        }
        waiting.clear();
        return true;
      };
      int running = 1;
      while (running > 0 || !waiting.empty()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        CURLMsg* msg;
        int left = 0;
        while ((msg = curl_multi_info_read(multi, &left)))
          if (msg->msg == CURLMSG_DONE) {
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            t->reply->code = msg->data.result;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &t->reply->status);
            if (t == &transfers[0]) firstDone = true;
          }
        if (!waiting.empty() && settle()) {
          running = 1;  // perform the wants just started, even when the first one is done
          continue;
        }
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 200, nullptr);
      }
      for (Transfer& t : transfers) {
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
      }
      curl_multi_cleanup(multi);
      std::vector<size_t> again;
      for (size_t i : todo) {
        Reply& r = (*replies)[i];
        // A range that came short of what the object holds (or of its Content-Length, when
        // the answer gives no size): the body was cut.
        if (r.code == CURLE_OK && r.status == 206 && r.body.size() < asked[i].length &&
            (r.total >= 0 ? r.start + r.body.size() < static_cast<uint64_t>(r.total)
                          : r.length >= 0 && r.body.size() < static_cast<uint64_t>(r.length)))
          r.code = CURLE_PARTIAL_FILE;
        if (Retryable(r) && attempt < options.retries) again.push_back(i);
      }
      // A want after the first goes again with it, since it waits for its answer.
      if (!again.empty() && again.front() == 0)
        for (size_t i : todo)
          if (wants[i].afterFirst && i != 0 && (*replies)[i].status == 0 &&
              std::find(again.begin(), again.end(), i) == again.end())
            again.push_back(i);
      todo = std::move(again);
      if (!todo.empty()) {
        double pause = 0.2 * (1 << attempt);
        double left = deadline - Now();
        if (pause >= left) continue;  // no time for a pause: the next round times out
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
      }
    }
    curl_slist_free_all(headers);
  }

  // Takes a reply's identity; false (and changed) when it is not the object first read.
  bool SameObject(const Reply& r) {
    SourceIdentity seen = id;
    if (!r.etag.empty()) seen.etag = r.etag;
    if (!r.lastModified.empty()) seen.lastModified = r.lastModified;
    if (!known) {
      id = seen;
      known = true;
      return true;
    }
    if ((!id.etag.empty() && !r.etag.empty() && id.etag != r.etag) ||
        (!id.lastModified.empty() && !r.lastModified.empty() &&
         id.lastModified != r.lastModified) ||
        (id.size >= 0 && r.total >= 0 && r.status == 206 && r.total != id.size)) {
      changed = true;
      Fail("the object changed while it was read", EAGAIN);
      return false;
    }
    return true;
  }

  // Whether a reply failed; if so, the store says why.
  bool Failed(const Reply& r) {
    int num = 0;
    if (r.code == CURLE_WRITE_ERROR && r.capped) return false;
    if (r.code != CURLE_OK) {
      std::string text = CurlText(r.code, r, target, Timeout(), &num);
      Fail(std::move(text), num);
      return true;
    }
    if (r.status == 206 || r.status == 200) return false;
    std::string text = StatusText(r.status, &num);
    Fail(std::move(text), num);
    return true;
  }

  void TakeWhole(Reply& r) {
    whole = true;
    capped = r.capped;
    if (!capped)
      id.size = static_cast<int64_t>(r.body.size());
    else if (r.length >= 0)
      id.size = r.length;
    cache.Put(0, std::move(r.body));
  }

  bool Open() {
    std::vector<Want> wants = {{0, kHead, false, false}, {0, kTail, true, true}};
    std::vector<Reply> replies;
    Perform(wants, &replies, target.url);
    Reply& head = replies[0];
    if ((head.code == CURLE_OK && head.status == 416) || head.total == 0) {
      // No byte at 0: an empty object (some stores answer 206 with "bytes 0-0/0" and a
      // Content-Length of 1 that never comes).
      known = true;
      id.size = 0;
      id.etag = head.etag;
      id.lastModified = head.lastModified;
      return true;
    }
    if (Failed(head)) return false;
    SameObject(head);
    if (head.status == 200) {
      TakeWhole(head);
      return true;
    }
    id.size = head.total;
    // A head shorter than asked, whole, is the object even where the answer gives no size.
    if (id.size < 0 && head.start == 0 && head.body.size() < kHead)
      id.size = static_cast<int64_t>(head.body.size());
    lastMissEnd = head.start + head.body.size();
    readAhead = kHead;  // the next read on from the head asks for twice the head
    cache.Put(head.start, std::move(head.body));
    Reply& tail = replies[1];
    if (tail.code == CURLE_OK && tail.status == 206 && SameObject(tail)) {
      // A suffix ends where the object ends, whether or not the answer said its size.
      if (id.size < 0 && !tail.body.empty())
        id.size = static_cast<int64_t>(tail.start + tail.body.size());
      cache.Put(tail.start, std::move(tail.body));
    }
    return !changed;
  }

  int64_t Read(uint64_t offset, void* buf, size_t size) {
    if (size == 0 || (id.size >= 0 && offset >= static_cast<uint64_t>(id.size))) return 0;
    if (size_t n = cache.Copy(offset, buf, size)) return static_cast<int64_t>(n);
    if (changed || !problem.empty()) return -1;
    if (whole) {
      if (!capped) return 0;
      Fail(BudgetProblem(options.budgetBytes), EFBIG);
      return -1;
    }
    // Reading on from where the last fetch (the head, at first) ended doubles the range each
    // time; a seek starts small again.
    readAhead = offset == lastMissEnd ? std::min(readAhead * 2, kMaxReadAhead) : kFirstReadAhead;
    uint64_t length = std::max<uint64_t>(size, readAhead);
    uint64_t next = cache.NextHeld(offset);
    // A gap before what is held that one range fills (an index that runs on into the tail
    // already read: AVI's idx1, an MP4 'moov' larger than the tail) is fetched whole.
    if (next != UINT64_MAX && next > offset)
      length = next - offset <= kMaxReadAhead ? next - offset : std::min(length, next - offset);
    if (id.size >= 0) length = std::min(length, static_cast<uint64_t>(id.size) - offset);
    if (spent >= options.budgetBytes) {
      Fail(BudgetProblem(options.budgetBytes), EFBIG);
      return -1;
    }
    length = std::min(length, options.budgetBytes - spent);
    std::vector<Reply> replies;
    Perform({{offset, length, false}}, &replies, target.url);
    Reply& r = replies[0];
    // Past the end of an object whose size no answer gave: its end.
    if (r.code == CURLE_OK && r.status == 416 && id.size < 0) return 0;
    if (Failed(r)) return -1;
    if (r.status == 200) {
      // The server stopped honouring ranges: the body from 0, within the budget.
      if (!SameObject(r)) return -1;
      TakeWhole(r);
      return Read(offset, buf, size);
    }
    if (!SameObject(r)) return -1;
    lastMissEnd = offset + r.body.size();
    if (r.body.empty()) return 0;
    cache.Put(r.start, std::move(r.body));
    size_t n = cache.Copy(offset, buf, size);
    return static_cast<int64_t>(n);
  }
};

thread_local std::shared_ptr<Store> t_last;

class RemoteSource final : public ByteSource {
 public:
  explicit RemoteSource(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  int64_t Size() override { return store_->id.size; }
  const SourceIdentity& Identity() override { return store_->id; }
  int64_t ReadAt(uint64_t offset, void* buf, size_t size) override {
    int64_t n = store_->Read(offset, buf, size);
    if (n < 0) {
      SetProblem(store_->problem, store_->number);
      changed_ = store_->changed;
    }
    return n;
  }

 private:
  std::shared_ptr<Store> store_;
};

std::shared_ptr<Store> NewStore(const std::string& name, std::string* problem, int* number,
                                bool resolve = true) {
  auto store = std::make_shared<Store>();
  store->name = name;
  store->options = CurrentOptions();
  store->deadline = Now() + store->Timeout();
  if (resolve && !Resolve(name, &store->target, problem)) {
    *number = EINVAL;
    return nullptr;
  }
  return store;
}

}  // namespace

void ForgetRemote() {
  t_last.reset();
}

std::unique_ptr<ByteSource> OpenRemote(const std::string& name, std::string* problem, int* number) {
  std::shared_ptr<Store> store = t_last;
  if (!store || store->name != name || store->changed) {
    bool again = store && store->name == name && store->changed;
    store = NewStore(name, problem, number);
    if (!store) return nullptr;
    store->Open();
    // An object that changed between the first requests is read again, once.
    if (store->changed && !again) {
      again = true;
      store = NewStore(name, problem, number);
      store->Open();
    }
    if (again && store->changed) store->problem += " (twice)";
    t_last = store;
  }
  if (!store->problem.empty()) {
    *problem = store->problem;
    *number = store->number;
    return nullptr;
  }
  return std::make_unique<RemoteSource>(store);
}

namespace {

// A listing's ISO 8601 time ("2026-12-19T18:00:00.000Z") in HTTP's date form, as a HEAD of
// the object gives it; the text as it is when it is no such time.
std::string HttpDate(const std::string& iso) {
  tm t{};
  const char* end = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &t);
  if (!end) return iso;
  time_t seconds = ::timegm(&t);
  if (!::gmtime_r(&seconds, &t)) return iso;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7],
                t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

bool ListObjects(const std::string& prefix, std::vector<std::string>* names, std::string* problem) {
  std::vector<ListedObject> objects;
  if (!ListObjects(prefix, &objects, problem)) return false;
  for (ListedObject& o : objects) names->push_back(std::move(o.name));
  return true;
}

bool HeadObject(const std::string& name, SourceIdentity* identity, std::string* problem,
                int* number) {
  std::shared_ptr<Store> store = NewStore(name, problem, number);
  if (!store) return false;
  store->nobody = true;
  std::vector<Reply> replies;
  store->Perform({{0, 0, false}}, &replies, store->target.url, true);
  Reply& r = replies[0];
  if (r.code != CURLE_OK) {
    *problem = CurlText(r.code, r, store->target, store->Timeout(), number);
    return false;
  }
  if (r.status < 200 || r.status >= 300) {
    *problem = StatusText(r.status, number);
    return false;
  }
  *identity = SourceIdentity{};
  identity->size = r.length;
  identity->etag = r.etag;
  identity->lastModified = r.lastModified;
  return true;
}

bool ListObjects(const std::string& prefix, std::vector<ListedObject>* objects,
                 std::string* problem) {
  if (prefix.compare(0, 5, "s3://") != 0) {
    *problem = "only s3:// prefixes can be listed";
    return false;
  }
  std::string rest = prefix.substr(5);
  size_t slash = rest.find('/');
  std::string bucket = rest.substr(0, slash);
  std::string keyPrefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (bucket.empty()) {
    *problem = "an s3:// prefix is s3://BUCKET/PREFIX/";
    return false;
  }
  int number = 0;
  std::shared_ptr<Store> store = NewStore(prefix, problem, &number, false);
  if (!store) return false;
  std::string base;
  S3Settings(&store->target, &base, bucket);
  store->target.https = base.compare(0, 8, "https://") == 0;
  std::vector<ListedObject> listed;
  std::string token;
  auto decode = [](std::string s) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      bool done = false;
      for (auto [entity, c] : kEntities)
        if (s.compare(i, std::strlen(entity), entity) == 0) {
          out.push_back(c);
          i += std::strlen(entity) - 1;
          done = true;
          break;
        }
      if (!done) out.push_back(s[i]);
    }
    return out;
  };
  // The pages of a listing: a bounded number, each of up to 1,000 keys.
  for (int page = 0; page < 100000; ++page) {
    // The parameters in sorted order and encoded as the signature's canonical query has them.
    std::string query =
        (token.empty() ? "" : "continuation-token=" + AwsEncode(token, false) + "&") +
        "list-type=2&prefix=" + AwsEncode(keyPrefix, false);
    std::vector<Reply> replies;
    store->options.budgetBytes = UINT64_MAX;
    store->Perform({{0, 0, false}}, &replies, base + "/?" + query, true);
    Reply& r = replies[0];
    if (r.code != CURLE_OK || r.status != 200) {
      int num = 0;
      *problem = r.code != CURLE_OK ? CurlText(r.code, r, store->target, store->Timeout(), &num)
                                    : StatusText(r.status, &num);
      return false;
    }
    // The body of a listing is kept by the error path's writer only up to its bound; a 200
    // body goes to the cache path, which a rangeless want stores whole.
    const std::string& xml = r.body;
    for (size_t pos = 0; (pos = xml.find("<Contents>", pos)) != std::string::npos;) {
      size_t end = xml.find("</Contents>", pos);
      if (end == std::string::npos) break;
      auto field = [&](const char* tag) {
        std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
        size_t a = xml.find(open, pos);
        if (a == std::string::npos || a > end) return std::string();
        a += open.size();
        size_t b = xml.find(close, a);
        return b == std::string::npos || b > end ? std::string() : decode(xml.substr(a, b - a));
      };
      ListedObject o;
      o.name = field("Key");
      std::string size = field("Size");
      o.identity.size = size.empty() ? -1 : std::strtoll(size.c_str(), nullptr, 10);
      o.identity.etag = field("ETag");
      o.identity.lastModified = HttpDate(field("LastModified"));
      listed.push_back(std::move(o));
      pos = end;
    }
    bool truncated = xml.find("<IsTruncated>true</IsTruncated>") != std::string::npos;
    size_t t = xml.find("<NextContinuationToken>");
    if (!truncated || t == std::string::npos) break;
    size_t te = xml.find("</NextContinuationToken>", t);
    if (te == std::string::npos) break;
    token = decode(xml.substr(t + 23, te - t - 23));
  }
  std::sort(listed.begin(), listed.end(),
            [](const ListedObject& a, const ListedObject& b) { return a.name < b.name; });
  for (ListedObject& o : listed)
    if (!o.name.empty() && o.name.back() != '/') {
      o.name = "s3://" + bucket + "/" + o.name;
      objects->push_back(std::move(o));
    }
  return true;
}

}  // namespace mp::io
