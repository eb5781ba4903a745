// The wire between the batch and a worker, over a socket: a request is the length of the path
// (32 bits, little-endian) and the path; an answer is ok (one byte), the lengths of out and err,
// then their bytes. Whoever holds the socket may call; a socket is used by one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/batch.h"

namespace mp::tool {

// Writes all of data; false when the other end is gone (never a SIGPIPE).
bool SendAll(int fd, const std::string& data);
// Reads exactly size bytes; false at the end or on an error.
bool ReceiveAll(int fd, char* buf, size_t size);

// The request for one file, and the worker's reading of it.
std::string Request(const std::string& path);
bool ReceiveRequest(int fd, std::string* path);

// The answer for one file, and the batch's reading of it: takes one complete answer out of buf,
// nothing while it is incomplete.
std::string Answer(const Outcome& o);
std::optional<Outcome> TakeAnswer(std::string* buf);

}  // namespace mp::tool
