// The worker process of a batch: probes the files that the batch sends over its socket, one at a
// time, and answers each, until the batch closes the socket or dies. Runs in a child forked by
// the batch, on its only thread.
#pragma once

#include <sys/types.h>

#include "tools/batch.h"

namespace mp::tool {

// Never returns: the worker ends with the socket. batch is the forking process.
[[noreturn]] void WorkerMain(int fd, pid_t batch, const BatchOptions& options);

}  // namespace mp::tool
