// libsqlite3 is opened when the catalogue first calls it (libsqlite3_on_demand.cpp); this says
// why it could not be, for the message of a catalogue that does not open.
#pragma once

namespace mp::catalog {

// Why libsqlite3 cannot be loaded (the loader's words), or null once it is.
const char* SqliteProblem();

}  // namespace mp::catalog
