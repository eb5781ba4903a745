#include "catalog/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "catalog/sqlite_on_demand.h"

namespace mp::catalog {
namespace {

double Monotonic() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The layout. Names are the exact bytes of the file's name (a BLOB: a name need not be
// UTF-8); the indexed columns are derived from the record by the statements below, so that a
// record written by any writer gets the same columns.
const char kCreate[] = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  name BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  device INTEGER NOT NULL,
  etag TEXT,
  last_modified TEXT,
  probed_at INTEGER NOT NULL,
  kit_version TEXT NOT NULL,
  record_schema INTEGER NOT NULL,
  ok INTEGER NOT NULL,
  error TEXT,
  record TEXT NOT NULL,
  gone_at INTEGER,
  container TEXT,
  video_codec TEXT,
  width INTEGER,
  height INTEGER,
  duration REAL,
  frame_rate REAL,
  hdr_format TEXT,
  audio_codecs TEXT,
  audio_languages TEXT,
  subtitle_languages TEXT
);
CREATE INDEX files_container ON files (container);
CREATE INDEX files_video_codec ON files (video_codec);
CREATE INDEX files_height ON files (height);
CREATE INDEX files_width ON files (width);
CREATE INDEX files_duration ON files (duration);
CREATE INDEX files_frame_rate ON files (frame_rate);
CREATE INDEX files_hdr_format ON files (hdr_format);
CREATE INDEX files_failed ON files (ok) WHERE ok = 0;
CREATE INDEX files_gone ON files (gone_at) WHERE gone_at IS NOT NULL;
CREATE TABLE streams (
  file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  kind TEXT NOT NULL,
  codec TEXT,
  language TEXT,
  language_name TEXT,
  width INTEGER,
  height INTEGER,
  hdr_format TEXT,
  PRIMARY KEY (file_id, idx)
) WITHOUT ROWID;
CREATE INDEX streams_codec ON streams (kind, codec);
CREATE INDEX streams_language ON streams (kind, language);
CREATE INDEX streams_language_name ON streams (kind, language_name);
)sql";

const char kPut[] = R"sql(
INSERT INTO files (name, size, mtime_ns, inode, device, etag, last_modified, probed_at,
                   kit_version, record_schema, ok, error, record, gone_at, container, video_codec,
                   width, height, duration, frame_rate, hdr_format, audio_codecs,
                   audio_languages, subtitle_languages)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,
        CASE WHEN ?11 THEN NULL ELSE json_extract(?12, '$.error') END, ?12, NULL,
        nullif(json_extract(?12, '$.FileFormat'), ''), ?14, ?15, ?16,
        coalesce(CAST(nullif(json_extract(?12, '$.Video.DurationMS'), '') AS REAL),
                 CAST(nullif(json_extract(?12, '$.AudioStreams[0].DurationMS'), '') AS REAL))
          / 1000.0,
        nullif(json_extract(?12, '$.Video.FrameRate'), 0), ?19, ?20, ?21, ?22)
ON CONFLICT (name) DO UPDATE SET
  size = excluded.size, mtime_ns = excluded.mtime_ns, inode = excluded.inode,
  device = excluded.device, etag = excluded.etag, last_modified = excluded.last_modified,
  probed_at = excluded.probed_at, kit_version = excluded.kit_version,
  record_schema = excluded.record_schema, ok = excluded.ok, error = excluded.error,
  record = excluded.record, gone_at = NULL, container = excluded.container,
  video_codec = excluded.video_codec, width = excluded.width, height = excluded.height,
  duration = excluded.duration, frame_rate = excluded.frame_rate,
  hdr_format = excluded.hdr_format, audio_codecs = excluded.audio_codecs,
  audio_languages = excluded.audio_languages, subtitle_languages = excluded.subtitle_languages
RETURNING id
)sql";

// The streams of a record, each as the streams table takes it, read in one pass.
const char kMembers[] = R"sql(
SELECT key, coalesce(json_extract(value, '$.Type'), ''),
       nullif(json_extract(value, '$.Codec'), ''), nullif(json_extract(value, '$.Language'), ''),
       nullif(json_extract(value, '$.LanguageName'), ''),
       json_extract(value, '$.Width'), json_extract(value, '$.Height'),
       nullif(json_extract(value, '$.HDRFormat'), '')
FROM json_each(?1, '$.Streams')
)sql";

const char kStream[] = R"sql(
INSERT INTO streams (file_id, idx, kind, codec, language, language_name, width, height,
                     hdr_format)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
)sql";

// The derivation itself, for a record that the pass above cannot stand for (its streams are
// not an array, or not JSON at all): the streams rows of kMembers, then the columns from them.
const char kStreamsOf[] =
    "INSERT INTO streams (file_id, idx, kind, codec, language, language_name, width, height, "
    "hdr_format) SELECT ?2, * FROM (";

// The first video stream stands for the file's video: a cover picture comes after it where a
// file has both.
const char kDerive[] = R"sql(
UPDATE files SET
  container = nullif(json_extract(record, '$.FileFormat'), ''),
  video_codec = (SELECT codec FROM streams WHERE file_id = ?1 AND kind = 'video' ORDER BY idx),
  width = (SELECT width FROM streams WHERE file_id = ?1 AND kind = 'video' ORDER BY idx),
  height = (SELECT height FROM streams WHERE file_id = ?1 AND kind = 'video' ORDER BY idx),
  hdr_format = (SELECT hdr_format FROM streams WHERE file_id = ?1 AND kind = 'video'
                ORDER BY idx),
  duration = coalesce(CAST(nullif(json_extract(record, '$.Video.DurationMS'), '') AS REAL),
                      CAST(nullif(json_extract(record, '$.AudioStreams[0].DurationMS'), '')
                           AS REAL)) / 1000.0,
  frame_rate = nullif(json_extract(record, '$.Video.FrameRate'), 0),
  audio_codecs = (SELECT group_concat(codec, ',') FROM (SELECT codec FROM streams
                  WHERE file_id = ?1 AND kind = 'audio' AND codec IS NOT NULL ORDER BY idx)),
  audio_languages = (SELECT group_concat(language, ',') FROM (SELECT language FROM streams
                     WHERE file_id = ?1 AND kind = 'audio' AND language IS NOT NULL
                     ORDER BY idx)),
  subtitle_languages = (SELECT group_concat(language, ',') FROM (SELECT language FROM streams
                        WHERE file_id = ?1 AND kind = 'subtitle' AND language IS NOT NULL
                        ORDER BY idx))
WHERE id = ?1
)sql";

// The tables of every layout so far, dropped when an older one is rebuilt.
const char kDropOld[] =
    "DROP TABLE IF EXISTS streams; DROP TABLE IF EXISTS files; DROP TABLE IF EXISTS meta;";

int64_t Column64(sqlite3_stmt* s, int i) {
  return sqlite3_column_int64(s, i);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  if (text.empty())
    sqlite3_bind_null(s, i);
  else
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

Statement::Statement(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s_, nullptr) != SQLITE_OK)
    s_ = nullptr;
}

Statement::~Statement() {
  sqlite3_finalize(s_);
}

int64_t UnixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::optional<Identity> LocalIdentity(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  Identity id;
  id.size = static_cast<int64_t>(st.st_size);
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.inode = static_cast<int64_t>(st.st_ino);
  id.device = static_cast<int64_t>(st.st_dev);
  return id;
}

std::unique_ptr<Store> Store::Open(const std::string& path, Mode mode, std::string* error,
                                   bool wait, bool* busy) {
  std::unique_ptr<Store> store(new Store);
  store->path_ = path;
  if (busy) *busy = false;
  int flags;
  if (mode == Mode::kWrite) {
    // The lock is one of its own on the catalogue: SQLite's own locks are held only while a
    // transaction is open, and a scan writes many. A record lock of this process (fcntl), on
    // a byte far beyond SQLite's: the workers that a scan forks do not inherit it, so that a
    // scan killed with SIGKILL frees it at once, however slowly they end. The descriptor
    // stays open until the connection is closed, since closing any descriptor of the file
    // drops the process's record locks, SQLite's among them.
    store->lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (store->lockFd_ < 0) {
      *error = std::strerror(errno);
      return nullptr;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterLockOffset;
    lock.l_len = 1;
    int rc;
    do {
      rc = ::fcntl(store->lockFd_, wait ? F_SETLKW : F_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        if (busy) *busy = true;
        *error = "the catalogue is busy: another scan is writing it";
      } else {
        *error = std::strerror(errno);
      }
      return nullptr;
    }
    flags = SQLITE_OPEN_READWRITE;
  } else {
    // A reader never creates the file, nor its sidecar files where it may not write.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      *error = std::strerror(errno);
      return nullptr;
    }
    flags = SQLITE_OPEN_READONLY;
  }
  if (sqlite3_open_v2(path.c_str(), &store->db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    const char* missing = store->db_ ? nullptr : SqliteProblem();
    *error = store->db_ ? sqlite3_errmsg(store->db_)
             : missing  ? std::string("cannot open the catalogue: ") + missing
                        : "cannot open the catalogue";
    return nullptr;
  }
  // A writer's commit, or a checkpoint, holds a reader back for moments only.
  sqlite3_busy_timeout(store->db_, 10000);
  sqlite3_extended_result_codes(store->db_, 1);
  if (!store->Layout(mode, error)) return nullptr;
  if (mode == Mode::kWrite) {
    store->put_ = std::make_unique<Statement>(store->db_, kPut);
    store->clearStreams_ =
        std::make_unique<Statement>(store->db_, "DELETE FROM streams WHERE file_id = ?1");
    store->streams_ =
        std::make_unique<Statement>(store->db_, std::string(kStreamsOf) + kMembers + ")");
    store->derive_ = std::make_unique<Statement>(store->db_, kDerive);
    store->members_ = std::make_unique<Statement>(store->db_, kMembers);
    store->stream_ = std::make_unique<Statement>(store->db_, kStream);
    if (!*store->put_ || !*store->clearStreams_ || !*store->streams_ || !*store->derive_ ||
        !*store->members_ || !*store->stream_) {
      *error = sqlite3_errmsg(store->db_);
      return nullptr;
    }
  }
  return store;
}

Store::~Store() {
  if (inBatch_) Flush();
  put_.reset();
  refile_.reset();
  clearStreams_.reset();
  streams_.reset();
  derive_.reset();
  members_.reset();
  stream_.reset();
  returned_.reset();
  if (db_) sqlite3_close(db_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool Store::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::string text = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  if (error) *error = text;
  error_ = text;
  return false;
}

// Reads the layout version; creates the layout in a new file, rebuilds an older one.
bool Store::Layout(Mode mode, std::string* error) {
  auto problem = [&](const std::string& text) {
    *error = text;
    return false;
  };
  // Any read tells a file that is not SQLite's at all.
  int tables = 0;
  bool hasMeta = false;
  {
    Statement s(db_, "SELECT name FROM sqlite_schema WHERE type = 'table'");
    if (!s) return problem(std::string("not a catalogue: ") + sqlite3_errmsg(db_));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      ++tables;
      if (ColumnText(s.get(), 0) == "meta") hasMeta = true;
    }
    if (rc != SQLITE_DONE) return problem(std::string("not a catalogue: ") + sqlite3_errmsg(db_));
  }
  int layout = 0;
  if (hasMeta) {
    Statement s(db_, "SELECT value FROM meta WHERE key = 'layout'");
    if (s && sqlite3_step(s.get()) == SQLITE_ROW) layout = sqlite3_column_int(s.get(), 0);
    if (layout <= 0) return problem("not a catalogue: its table meta has no layout version");
  } else if (tables > 0) {
    return problem("not a catalogue: a SQLite file of other tables");
  } else if (mode == Mode::kRead) {
    return problem("not a catalogue: an empty file");
  }
  if (layout > kLayout)
    return problem("the catalogue has layout " + std::to_string(layout) +
                   ", of a newer kit; this one reads layout " + std::to_string(kLayout));
  if (mode == Mode::kRead) {
    if (layout < kLayout)
      return problem("the catalogue has the older layout " + std::to_string(layout) +
                     "; a scan brings it up to layout " + std::to_string(kLayout));
    return true;
  }
  // Statement journals in memory: every upsert inside a batch would otherwise write the pages
  // it may have to undo to a temporary file, ten times the catalogue's own writes. A cache that
  // holds a batch's pages, and a checkpoint (which waits for the disk) every 64 MB of log
  // instead of every 4 MB.
  if (!Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
            "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -32768; "
            "PRAGMA wal_autocheckpoint = 16384",
            error))
    return false;
  if (layout == kLayout) return true;
  // Older layouts are rebuilt: a catalogue holds nothing that a scan cannot find again.
  std::string sql = std::string("BEGIN IMMEDIATE;") + kDropOld + kCreate +
                    "INSERT INTO meta VALUES ('layout', '" + std::to_string(kLayout) + "');COMMIT;";
  if (!Exec(sql.c_str(), error)) {
    Exec("ROLLBACK");
    return false;
  }
  rebuilt_ = layout != 0;
  return true;
}

void Store::ForEachKnown(const std::function<void(const std::string&, const Known&)>& f) {
  Statement s(db_,
              "SELECT id, name, size, mtime_ns, inode, device, etag, last_modified, kit_version, "
              "record_schema, gone_at IS NOT NULL FROM files ORDER BY name");
  while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
    Known k;
    k.id = Column64(s.get(), 0);
    k.identity.size = Column64(s.get(), 2);
    k.identity.mtimeNs = Column64(s.get(), 3);
    k.identity.inode = Column64(s.get(), 4);
    k.identity.device = Column64(s.get(), 5);
    k.identity.etag = ColumnText(s.get(), 6);
    k.identity.lastModified = ColumnText(s.get(), 7);
    k.kitVersion = ColumnText(s.get(), 8);
    k.schema = sqlite3_column_int(s.get(), 9);
    k.gone = sqlite3_column_int(s.get(), 10) != 0;
    f(ColumnText(s.get(), 1), k);
  }
}

bool Store::Fail(const char* what) {
  error_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

void Store::Begin() {
  if (inBatch_) return;
  Exec("BEGIN IMMEDIATE");
  inBatch_ = true;
  batched_ = 0;
  batchStart_ = Monotonic();
}

bool Store::Flush() {
  if (!inBatch_) return error_.empty();
  inBatch_ = false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  Fail("cannot write the catalogue");
  // A commit that failed on the disk has been undone; one that did not is, here.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

namespace {

struct ValueFree {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

Value Dup(sqlite3_value* v) {
  return Value(sqlite3_value_type(v) == SQLITE_NULL ? nullptr : sqlite3_value_dup(v));
}

bool IsText(sqlite3_value* v, const char* text) {
  size_t n = std::strlen(text);
  return v && sqlite3_value_type(v) == SQLITE_TEXT &&
         static_cast<size_t>(sqlite3_value_bytes(v)) == n &&
         std::memcmp(sqlite3_value_text(v), text, n) == 0;
}

void Bind(sqlite3_stmt* s, int i, sqlite3_value* v) {
  if (v)
    sqlite3_bind_value(s, i, v);
  else
    sqlite3_bind_null(s, i);
}

// A stream's columns as the streams table takes them, in its order from kind to hdr_format.
constexpr int kStreamColumns = 7;

struct StreamRow {
  int64_t idx = 0;
  Value column[kStreamColumns];
};

// The streams of one record, read by kMembers; false where the record needs the statements'
// own derivation.
struct Derived {
  std::vector<StreamRow> streams;

  bool Read(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) return false;
      StreamRow& row = streams.emplace_back();
      row.idx = sqlite3_column_int64(s, 0);
      for (int i = 0; i < kStreamColumns; ++i) row.column[i] = Dup(sqlite3_column_value(s, 1 + i));
    }
    return rc == SQLITE_DONE;
  }

  // The first stream of the kind, as the streams table holds its kind.
  const StreamRow* First(const char* kind) const {
    for (const StreamRow& row : streams)
      if (IsText(row.column[0].get(), kind)) return &row;
    return nullptr;
  }
  // The column's values of the streams of the kind, in order, joined by commas; empty for none.
  bool Joined(const char* kind, int column, std::string* out) const {
    bool any = false;
    for (const StreamRow& row : streams) {
      sqlite3_value* v = row.column[column].get();
      if (!v || !IsText(row.column[0].get(), kind)) continue;
      const unsigned char* text = sqlite3_value_text(v);
      if (any) *out += ',';
      if (text)
        out->append(reinterpret_cast<const char*>(text),
                    static_cast<size_t>(sqlite3_value_bytes(v)));
      any = true;
    }
    return any;
  }
};

}  // namespace

bool Store::Put(const Entry& e) {
  Begin();
  sqlite3_stmt* m = members_->get();
  sqlite3_reset(m);
  sqlite3_bind_text(m, 1, e.record.data(), static_cast<int>(e.record.size()), SQLITE_STATIC);
  Derived d;
  bool derived = d.Read(m);
  sqlite3_reset(m);
  sqlite3_clear_bindings(m);

  sqlite3_stmt* s = put_->get();
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  sqlite3_bind_blob(s, 1, e.name.data(), static_cast<int>(e.name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, e.identity.size);
  sqlite3_bind_int64(s, 3, e.identity.mtimeNs);
  sqlite3_bind_int64(s, 4, e.identity.inode);
  sqlite3_bind_int64(s, 5, e.identity.device);
  BindText(s, 6, e.identity.etag);
  BindText(s, 7, e.identity.lastModified);
  sqlite3_bind_int64(s, 8, UnixNow());
  BindText(s, 9, e.kitVersion);
  sqlite3_bind_int(s, 10, e.schema);
  sqlite3_bind_int(s, 11, e.ok ? 1 : 0);
  sqlite3_bind_text(s, 12, e.record.data(), static_cast<int>(e.record.size()), SQLITE_TRANSIENT);
  if (derived) {
    if (const StreamRow* video = d.First("video")) {
      Bind(s, 14, video->column[1].get());
      Bind(s, 15, video->column[4].get());
      Bind(s, 16, video->column[5].get());
      Bind(s, 19, video->column[6].get());
    }
    int at = 20;
    for (auto [kind, column] : {std::pair{"audio", 1}, {"audio", 2}, {"subtitle", 2}}) {
      std::string joined;
      if (d.Joined(kind, column, &joined))
        sqlite3_bind_text(s, at, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
      ++at;
    }
  }
  if (sqlite3_step(s) != SQLITE_ROW) return Fail("cannot write the catalogue");
  int64_t id = Column64(s, 0);
  sqlite3_reset(s);
  auto run = [&](sqlite3_stmt* q) {
    int rc = sqlite3_step(q);
    sqlite3_reset(q);
    return rc == SQLITE_DONE;
  };
  sqlite3_stmt* clear = clearStreams_->get();
  sqlite3_bind_int64(clear, 1, id);
  if (!run(clear)) return Fail("cannot write the catalogue");
  if (derived) {
    sqlite3_stmt* q = stream_->get();
    for (const StreamRow& row : d.streams) {
      sqlite3_bind_int64(q, 1, id);
      sqlite3_bind_int64(q, 2, row.idx);
      for (int i = 0; i < kStreamColumns; ++i) Bind(q, 3 + i, row.column[i].get());
      if (!run(q)) return Fail("cannot write the catalogue");
    }
  } else {
    for (Statement* st : {streams_.get(), derive_.get()}) {
      sqlite3_stmt* q = st->get();
      if (st == streams_.get()) {
        sqlite3_bind_text(q, 1, e.record.data(), static_cast<int>(e.record.size()), SQLITE_STATIC);
        sqlite3_bind_int64(q, 2, id);
      } else {
        sqlite3_bind_int64(q, 1, id);
      }
      if (!run(q)) return Fail("cannot write the catalogue");
    }
  }
  if (++batched_ >= batchSize || Monotonic() - batchStart_ >= 1.0) return Flush();
  return true;
}

std::optional<std::string> Store::Refiled(const std::string& record, const std::string& fileJson,
                                          bool* ok) {
  if (!refile_)
    refile_ = std::make_unique<Statement>(
        db_,
        "SELECT json_set(?1, '$.file', json(?2)), json_extract(?1, '$.ok') IS 1 "
        "WHERE json_valid(?1) AND json_type(?1) = 'object'");
  Statement& s = *refile_;
  sqlite3_reset(s.get());
  sqlite3_bind_text(s.get(), 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  sqlite3_bind_text(s.get(), 2, fileJson.data(), static_cast<int>(fileJson.size()), SQLITE_STATIC);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  *ok = sqlite3_column_int(s.get(), 1) != 0;
  std::string out = ColumnText(s.get(), 0);
  sqlite3_reset(s.get());
  return out;
}

bool Store::EachId(const char* sql, const std::vector<int64_t>& ids, int64_t value) {
  Begin();
  Statement s(db_, sql);
  for (int64_t id : ids) {
    sqlite3_reset(s.get());
    sqlite3_bind_int64(s.get(), 1, id);
    sqlite3_bind_int64(s.get(), 2, value);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail("cannot write the catalogue");
  }
  return true;
}

void Store::Returned(int64_t id) {
  Begin();
  if (!returned_)
    returned_ = std::make_unique<Statement>(db_, "UPDATE files SET gone_at = NULL WHERE id = ?1");
  sqlite3_stmt* s = returned_->get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, id);
  if (sqlite3_step(s) != SQLITE_DONE) Fail("cannot write the catalogue");
  sqlite3_reset(s);
}

bool Store::MarkGone(const std::vector<int64_t>& ids, int64_t now) {
  return EachId("UPDATE files SET gone_at = ?2 WHERE id = ?1 AND gone_at IS NULL", ids, now) &&
         Flush();
}

bool Store::Delete(const std::vector<int64_t>& ids) {
  return EachId("DELETE FROM files WHERE id = ?1", ids) && Flush();
}

}  // namespace mp::catalog
