// The extension module's functions for media that is not a local file: a probe with the
// remote reads' keywords (budget, headers, time-outs, TLS), and a probe of a Python file object
// read through the kit's byte source. Any Python thread may call.
#pragma once

#include <pybind11/pybind11.h>

void AddRemoteFunctions(pybind11::module_& m);
