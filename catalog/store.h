// The catalogue's SQLite file: its layout (created, upgraded or rebuilt when it is older), the
// writer's lock, the identities of the files it knows, batched writes of their records, and
// marking what went. One Store is one connection, used by one thread; any number of readers
// may read the file while one writer writes it (WAL).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mp::catalog {

// The version of the layout below, in the table meta under "layout". A catalogue of an older
// layout is rebuilt when a writer opens it; one of a newer layout is left as it is.
constexpr int kLayout = 2;

// The one writer holds an fcntl write lock on this one byte of the catalogue (far beyond the
// bytes SQLite locks) for as long as it writes.
constexpr int64_t kWriterLockOffset = int64_t{1} << 40;

// What tells that a file changed: size, modification time in nanoseconds, inode and device
// for a local file; ETag, size and Last-Modified for an object (inode and device 0).
struct Identity {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t inode = 0;
  int64_t device = 0;
  std::string etag;
  std::string lastModified;
  bool operator==(const Identity&) const = default;
};

// The local file's identity, following symbolic links as a probe does; nullopt, with the
// system's reason, when it cannot be taken.
std::optional<Identity> LocalIdentity(const std::string& path, std::string* error);

// A file the catalogue knows.
struct Known {
  int64_t id = 0;
  Identity identity;
  std::string kitVersion;
  int schema = 0;
  bool gone = false;
};

// The whole of one file's entry as a scan writes it.
struct Entry {
  std::string name;  // exact bytes
  Identity identity;
  bool ok = false;
  std::string record;  // the JSON line, as `info --json` writes it, without its newline
  std::string kitVersion;
  int schema = 0;
};

// A SQLite statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

class Store {
 public:
  enum class Mode { kRead, kWrite };
  // Opens path. kRead needs an existing catalogue of this layout. kWrite first takes the one
  // writer's lock, held until the Store is destroyed (busy, when another writer holds it and
  // wait is false: a second scan of the same file waits or is told), then creates the file
  // when it does not exist and rebuilds an older layout. Null, with error, when it cannot be
  // opened or is not a catalogue: a file of any other kind is never changed.
  static std::unique_ptr<Store> Open(const std::string& path, Mode mode, std::string* error,
                                     bool wait = false, bool* busy = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether the layout was rebuilt when this opened it (its records were dropped).
  bool Rebuilt() const { return rebuilt_; }

  // Every file the catalogue knows, gone ones too, in name order.
  void ForEachKnown(const std::function<void(const std::string& name, const Known&)>& f);

  // Writes the entry (new, or replacing the one of the same name, which is no longer gone),
  // inside the batch's transaction; Flush commits it. A batch is also committed by Put itself
  // when it has grown to batchSize entries or has been open for a second.
  bool Put(const Entry& entry);
  bool Flush();
  // Marks the files as gone at now (Unix seconds), or deletes them; in one transaction.
  bool MarkGone(const std::vector<int64_t>& ids, int64_t now);
  bool Delete(const std::vector<int64_t>& ids);
  // A record fed from outside with its "file" set to fileJson (a JSON string), and whether it
  // says the file was read; nullopt when it is not a JSON object.
  std::optional<std::string> Refiled(const std::string& record, const std::string& fileJson,
                                     bool* ok);
  // Clears the gone mark of a file that is back unchanged.
  void Returned(int64_t id);

  sqlite3* Db() const { return db_; }
  const std::string& Error() const { return error_; }  // the last write's problem, or empty

  size_t batchSize = 256;

 private:
  Store() = default;
  bool Layout(Mode mode, std::string* error);
  bool Exec(const char* sql, std::string* error = nullptr);
  void Begin();
  bool Fail(const char* what);
  // Runs sql inside the batch once for each id (?1), with value as ?2.
  bool EachId(const char* sql, const std::vector<int64_t>& ids, int64_t value = 0);

  sqlite3* db_ = nullptr;
  std::string path_;
  int lockFd_ = -1;
  bool rebuilt_ = false;
  bool inBatch_ = false;
  size_t batched_ = 0;
  double batchStart_ = 0;
  std::unique_ptr<Statement> put_, clearStreams_, streams_, derive_, refile_, members_, stream_,
      returned_;
  std::string error_;
};

// Unix time now, in seconds.
int64_t UnixNow();

}  // namespace mp::catalog
