// Export macro for the public API of libmediaprobe.so. Everything is built with hidden
// visibility; only what carries MP_API is visible to applications and hosts.
#pragma once

#define MP_API __attribute__((visibility("default")))
