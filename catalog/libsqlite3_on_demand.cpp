// The functions of SQLite that the catalogue calls, each opening libsqlite3 with dlopen the first
// time one is called: linked directly, libsqlite3 would be loaded and bound at every start of
// every program of the kit (some 1,600 symbol lookups of its own, half of what the loader does
// for `mediaprobe --version`), though only `scan` and `catalog` read or write a catalogue.
// Without libsqlite3 no catalogue opens, and the error says why. The names stay inside the
// library or program that links this file (hidden visibility), so that a host's own SQLite is
// neither interposed nor disturbed; this one is opened with local symbols.
#include <dlfcn.h>
#include <sqlite3.h>

#include <string>

#include "catalog/sqlite_on_demand.h"
#include "platform/on_demand_library.h"

namespace {

const mp::OnDemandLibrary& Loaded() {
  static const mp::OnDemandLibrary lib(MP_LIBSQLITE3_SONAME);
  return lib;
}

// SQLite's own function NAME, or null when the library or the name is missing.
template <typename Fn>
Fn Find(const char* name) {
  return Loaded().Find<Fn>(name);
}

}  // namespace

const char* mp::catalog::SqliteProblem() {
  return Loaded().Problem();
}

namespace {

// What sqlite3_errmsg says without the library, or without the function in it: never null,
// since callers append it to their messages.
const char* NoErrorMessage() {
  const char* problem = mp::catalog::SqliteProblem();
  return problem ? problem : MP_LIBSQLITE3_SONAME " lacks a function that the catalogue calls";
}

}  // namespace

// NAME(PARAMS) calls SQLite's NAME with ARGS, or answers FAILED without the library.
#define MP_SQLITE(ret, name, params, args, failed)         \
  ret name params {                                        \
    static const auto fn = Find<decltype(&::name)>(#name); \
    return fn ? fn args : failed;                          \
  }
#define MP_SQLITE_VOID(name, params, args)                 \
  void name params {                                       \
    static const auto fn = Find<decltype(&::name)>(#name); \
    if (fn) fn args;                                       \
  }

extern "C" {
// Without the library no connection is made, so no other call gets a handle to work on.
int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  static const auto fn = Find<decltype(&::sqlite3_open_v2)>("sqlite3_open_v2");
  if (fn) return fn(filename, db, flags, vfs);
  *db = nullptr;
  return SQLITE_CANTOPEN;
}
MP_SQLITE(int, sqlite3_close, (sqlite3 * db), (db), SQLITE_OK)
MP_SQLITE(const char*, sqlite3_errmsg, (sqlite3 * db), (db), NoErrorMessage())
MP_SQLITE(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_extended_result_codes, (sqlite3 * db, int onoff), (db, onoff), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_get_autocommit, (sqlite3 * db), (db), 1)
MP_SQLITE(int, sqlite3_exec,
          (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
           char** errmsg),
          (db, sql, callback, arg, errmsg), SQLITE_MISUSE)
MP_SQLITE_VOID(sqlite3_free, (void* p), (p))
MP_SQLITE(int, sqlite3_prepare_v2,
          (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail),
          (db, sql, bytes, stmt, tail), (*stmt = nullptr, SQLITE_MISUSE))
MP_SQLITE(int, sqlite3_step, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_reset, (sqlite3_stmt * s), (s), SQLITE_OK)
MP_SQLITE(int, sqlite3_finalize, (sqlite3_stmt * s), (s), SQLITE_OK)
MP_SQLITE(int, sqlite3_clear_bindings, (sqlite3_stmt * s), (s), SQLITE_OK)
MP_SQLITE(int, sqlite3_bind_blob,
          (sqlite3_stmt * s, int i, const void* data, int bytes, void (*dtor)(void*)),
          (s, i, data, bytes, dtor), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_bind_double, (sqlite3_stmt * s, int i, double v), (s, i, v), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_bind_int, (sqlite3_stmt * s, int i, int v), (s, i, v), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v),
          SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_bind_null, (sqlite3_stmt * s, int i), (s, i), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_bind_text,
          (sqlite3_stmt * s, int i, const char* text, int bytes, void (*dtor)(void*)),
          (s, i, text, bytes, dtor), SQLITE_MISUSE)
MP_SQLITE(int, sqlite3_bind_value, (sqlite3_stmt * s, int i, const sqlite3_value* v), (s, i, v),
          SQLITE_MISUSE)
MP_SQLITE(const void*, sqlite3_column_blob, (sqlite3_stmt * s, int i), (s, i), nullptr)
MP_SQLITE(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i), 0)
MP_SQLITE(double, sqlite3_column_double, (sqlite3_stmt * s, int i), (s, i), 0.0)
MP_SQLITE(int, sqlite3_column_int, (sqlite3_stmt * s, int i), (s, i), 0)
MP_SQLITE(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int i), (s, i), 0)
MP_SQLITE(int, sqlite3_column_type, (sqlite3_stmt * s, int i), (s, i), SQLITE_NULL)
MP_SQLITE(sqlite3_value*, sqlite3_column_value, (sqlite3_stmt * s, int i), (s, i), nullptr)
MP_SQLITE(int, sqlite3_value_bytes, (sqlite3_value * v), (v), 0)
MP_SQLITE(const unsigned char*, sqlite3_value_text, (sqlite3_value * v), (v), nullptr)
MP_SQLITE(int, sqlite3_value_type, (sqlite3_value * v), (v), SQLITE_NULL)
MP_SQLITE(sqlite3_value*, sqlite3_value_dup, (const sqlite3_value* v), (v), nullptr)
MP_SQLITE_VOID(sqlite3_value_free, (sqlite3_value * v), (v))
}

#undef MP_SQLITE_VOID
#undef MP_SQLITE
