/*
 * Turns filter words into one SQL condition with bound values, runs it over the catalogue's files
 * table and formats the result as rows, summary lines or CSV. ParseFilters looks each word up in
 * two fixed tables and builds a Filter; SelectRows puts its condition after WHERE, binds the
 * values by position and hands each row to a callback. The condition refers to files as "f", so a
 * query that uses it must give the table that alias. The summary runs its own queries and takes no
 * filter. The CSV functions work on a Row alone and touch no database.
 */
#include "catalog/query.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "videoinfom/iso639.h"

namespace mp::catalog {
namespace {

// What a key of a filter stands for: a column of files, or a stream of some kind.
struct Key {
  // Unused slots are null, so a search through the names has to test for that.
  const char* names[3];
  enum Kind { kText, kNumber, kStream, kLanguage, kName } kind;
  const char* column;  // of files; for kStream, the column of streams
  const char* kinds;   // for kStream: the kinds of stream, as an SQL list
};

// vcodec reads the column of files, which the store fills from the first video stream, while codec
// looks through all video, audio and subtitle streams. Column names and kinds are pasted into the
// SQL from here, so they must stay literals.
const Key kKeys[] = {
    {{"codec"}, Key::kStream, "codec", "'video', 'audio', 'subtitle'"},
    {{"vcodec", "video_codec"}, Key::kText, "video_codec", nullptr},
    {{"acodec", "audio_codec"}, Key::kStream, "codec", "'audio'"},
    {{"scodec", "subtitle_codec"}, Key::kStream, "codec", "'subtitle'"},
    {{"lang", "language"}, Key::kLanguage, "language", "'audio', 'subtitle'"},
    {{"alang", "audio_lang"}, Key::kLanguage, "language", "'audio'"},
    {{"slang", "subtitle_lang"}, Key::kLanguage, "language", "'subtitle'"},
    {{"container", "format"}, Key::kText, "container", nullptr},
    {{"hdr", "hdr_format"}, Key::kText, "hdr_format", nullptr},
    {{"width"}, Key::kNumber, "width", nullptr},
    {{"height"}, Key::kNumber, "height", nullptr},
    {{"duration"}, Key::kNumber, "duration", nullptr},
    {{"fps", "frame_rate"}, Key::kNumber, "frame_rate", nullptr},
    {{"size"}, Key::kNumber, "size", nullptr},
    {{"name"}, Key::kName, "name", nullptr},
};

// Conditions without a value.
struct Flag {
  const char* name;
  const char* sql;
};
// A flag matches only when it is the whole filter: "hdr" alone is found here, while "hdr=HDR10"
// goes on to the key of the same name.
const Flag kFlags[] = {
    {"hdr", "f.hdr_format IS NOT NULL"},
    {"failed", "f.ok = 0"},
    {"ok", "f.ok = 1"},
    {"gone", "f.gone_at IS NOT NULL"},
    {"all", "1"},
    {"video", "f.video_codec IS NOT NULL"},
};

const char* const kOperators[] = {">=", "<=", "!=", "=", "<", ">"};

// The whole text must be one finite number. errno is cleared first because strtod sets it on
// overflow but never resets it: "1e999" fails on errno, "inf" and "nan" on isfinite, "10x" on the
// character left over.
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  return *end == '\0' && errno == 0 && std::isfinite(v);
}

// Quotes inside a quoted field are doubled: a"b becomes "a""b". A list such as aac,ac3 is quoted
// for its comma and so stays one field.
std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A missing value becomes an empty field, which keeps it apart from a real 0. Ten significant
// digits print 23.976 as 23.976, without the tail of its binary form.
std::string Number(std::optional<double> v) {
  if (!v) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", *v);
  return buf;
}

std::string Integer(std::optional<int64_t> v) {
  return v ? std::to_string(*v) : "";
}

// Reads the bytes as stored, so a name that is not UTF-8 or holds a zero byte survives. NULL and
// an empty value both come back as an empty string.
std::string Text(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// SQLite reads NULL as 0, so the type is asked first to keep "unknown" distinct from zero.
std::optional<int64_t> OptInt(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, i);
}

std::optional<double> OptReal(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, i);
}

}  // namespace

const char kFilterHelp[] =
    "codec, vcodec, acodec, scodec, lang, alang, slang, container, hdr, name (a glob) with = "
    "or !=; width, height, duration, fps, size with = != < <= > >=; and hdr, failed, ok, "
    "video, gone, all alone";

std::optional<Filter> ParseFilters(const std::vector<std::string>& filters, std::string* problem) {
  Filter out;
  // Set by "gone" and "all", the two flags that let gone files into the result.
  bool anyGone = false;
  std::vector<std::string> parts;
  for (const std::string& f : filters) {
    bool matched = false;
    for (const Flag& flag : kFlags) {
      if (f == flag.name) {
        parts.push_back(flag.sql);
        if (f == "gone" || f == "all") anyGone = true;
        matched = true;
      }
    }
    if (matched) continue;
    size_t at = std::string::npos;
    std::string op;
    // The earliest operator wins, and the longer one where two start together. In "height>=2160",
    // ">=" and ">" are both at 6 and "=" at 7, so ">=" is taken. In "name=a>=b" the "=" at 4 wins
    // and the value is "a>=b". An operator at position 0 is passed over, since it leaves no name
    // before it.
    for (const char* o : kOperators) {
      size_t p = f.find(o);
      if (p != std::string::npos && p > 0 &&
          (at == std::string::npos || p < at || (p == at && std::strlen(o) > op.size()))) {
        at = p;
        op = o;
      }
    }
    if (at == std::string::npos) {
      *problem = "unknown filter " + f;
      return std::nullopt;
    }
    std::string name = f.substr(0, at), value = f.substr(at + op.size());
    const Key* key = nullptr;
    for (const Key& k : kKeys)
      for (const char* n : k.names)
        if (n && name == n) key = &k;
    if (!key) {
      *problem = "unknown filter " + name + " in " + f;
      return std::nullopt;
    }
    bool equality = op == "=" || op == "!=";
    if (key->kind != Key::kNumber && !equality) {
      *problem = name + " takes = or !=, not " + op;
      return std::nullopt;
    }
    if (key->kind == Key::kNumber && !IsNumber(value)) {
      *problem = name + " takes a number, not " + value;
      return std::nullopt;
    }
    std::string sql;
    switch (key->kind) {
      case Key::kNumber:
        // A file whose column is NULL matches no numeric filter, not even !=, because comparing
        // with NULL gives NULL.
        sql = std::string("f.") + key->column + " " + op + " ?";
        break;
      case Key::kText:
        // IS NOT, unlike !=, is true for NULL, so "container!=mp4" also selects files with no
        // known container.
        sql = std::string("f.") + key->column + (op == "=" ? " = ?" : " IS NOT ?") +
              " COLLATE NOCASE";
        break;
      case Key::kName:
        // Names are BLOBs, hence the cast. GLOB is case-sensitive and must match the whole name:
        // "name=*.mkv" finds names that end in .mkv.
        sql = std::string(op == "=" ? "" : "NOT ") + "CAST(f.name AS TEXT) GLOB ?";
        break;
      case Key::kStream:
        // The negation covers the whole EXISTS: "acodec!=aac" selects files with no AAC audio
        // stream at all, including files without audio, and not files that merely have some other
        // codec too.
        sql = std::string(op == "=" ? "" : "NOT ") +
              "EXISTS (SELECT 1 FROM streams s WHERE s.file_id = f.id AND s.kind IN (" +
              key->kinds + ") AND s." + key->column + " = ? COLLATE NOCASE)";
        break;
      case Key::kLanguage:
        // A language by either of its codes ("ger" finds "deu" too) or by its name.
        sql = std::string(op == "=" ? "" : "NOT ") +
              "EXISTS (SELECT 1 FROM streams s WHERE s.file_id = f.id AND s.kind IN (" +
              key->kinds +
              ") AND (s.language = ? COLLATE NOCASE OR s.language_name = ? COLLATE NOCASE))";
        break;
    }
    // Each "?" in a part needs one entry in values and one in numeric, pushed in the same order as
    // the parts, because SelectRows binds by position.
    parts.push_back(sql);
    out.values.push_back(value);
    out.numeric.push_back(key->kind == Key::kNumber);
    if (key->kind == Key::kLanguage) {
      // The language condition has two placeholders, so a second value follows. Where the lookup
      // gives no name, the text itself is bound again, which lets a full language name match
      // language_name.
      std::string_view name = LanguageNameFromCode(value);
      out.values.push_back(name.empty() ? value : std::string(name));
      out.numeric.push_back(false);
    }
  }
  // With no filters at all this is the only part, so the condition after WHERE is never empty.
  // "failed" becomes "f.ok = 0 AND f.gone_at IS NULL".
  if (!anyGone) parts.push_back("f.gone_at IS NULL");
  // Parts are joined without parentheses, so a part that uses OR must bring its own, as the
  // language condition does.
  for (size_t i = 0; i < parts.size(); ++i) out.sql += (i ? " AND " : "") + parts[i];
  return out;
}

bool SelectRows(Store& store, const Filter& filter, const std::function<void(const Row&)>& f,
                std::string* error) {
  // The columns are read by number below, so a change to this list has to be made to those indices
  // too.
  std::string sql =
      "SELECT name, size, ok, error, record, container, video_codec, hdr_format, width, height, "
      "duration, frame_rate, audio_codecs, audio_languages, subtitle_languages, probed_at, "
      "gone_at FROM files f WHERE " +
      filter.sql + " ORDER BY name";
  Statement s(store.Db(), sql);
  if (!s) {
    *error = sqlite3_errmsg(store.Db());
    return false;
  }
  for (size_t i = 0; i < filter.values.size(); ++i) {
    const std::string& v = filter.values[i];
    // SQLite counts parameters from 1.
    int n = static_cast<int>(i + 1);
    // ParseFilters has already checked that these texts are whole numbers, so the end of the parse
    // is not looked at again.
    if (filter.numeric[i])
      sqlite3_bind_double(s.get(), n, std::strtod(v.c_str(), nullptr));
    else
      sqlite3_bind_text(s.get(), n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    sqlite3_stmt* q = s.get();
    Row r;
    r.name = Text(q, 0);
    r.size = sqlite3_column_int64(q, 1);
    r.ok = sqlite3_column_int(q, 2) != 0;
    r.error = Text(q, 3);
    r.record = Text(q, 4);
    r.container = Text(q, 5);
    r.videoCodec = Text(q, 6);
    r.hdrFormat = Text(q, 7);
    r.width = OptInt(q, 8);
    r.height = OptInt(q, 9);
    r.duration = OptReal(q, 10);
    r.frameRate = OptReal(q, 11);
    r.audioCodecs = Text(q, 12);
    r.audioLanguages = Text(q, 13);
    r.subtitleLanguages = Text(q, 14);
    r.probedAt = sqlite3_column_int64(q, 15);
    r.goneAt = OptInt(q, 16);
    // The row lives only for this call; a callback that wants to keep it must copy it.
    f(r);
  }
  // An error can come after some rows, so f may already have been called when this returns false.
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(store.Db());
    return false;
  }
  return true;
}

std::vector<std::string> SummaryLines(Store& store) {
  std::vector<std::string> lines;
  sqlite3* db = store.Db();
  {
    // A sum over no rows is NULL, hence the coalesce. max(probed_at) is left NULL on purpose of
    // the test below, which drops the "last probe" line for an empty catalogue. Size and duration
    // leave out gone files; the last probe counts them.
    Statement s(db,
                "SELECT count(*), coalesce(sum(gone_at IS NULL AND ok = 0), 0), "
                "coalesce(sum(gone_at IS NOT NULL), 0), coalesce(sum(CASE WHEN gone_at IS NULL "
                "THEN size END), 0), coalesce(sum(CASE WHEN gone_at IS NULL THEN duration END), "
                "0), max(probed_at) FROM files");
    if (s && sqlite3_step(s.get()) == SQLITE_ROW) {
      // count(*) includes gone files, so they are subtracted for the first figure: 10 rows with 2
      // gone print "files: 8".
      int64_t all = sqlite3_column_int64(s.get(), 0), gone = sqlite3_column_int64(s.get(), 2);
      char buf[256];
      std::snprintf(buf, sizeof buf, "files: %lld (%lld failed), gone: %lld",
                    static_cast<long long>(all - gone),
                    static_cast<long long>(sqlite3_column_int64(s.get(), 1)),
                    static_cast<long long>(gone));
      lines.push_back(buf);
      // Units are decimal and change at 1e9 bytes: 1500000000 prints as 1.5 GB, 25000000 as 25.0
      // MB.
      double bytes = static_cast<double>(sqlite3_column_int64(s.get(), 3));
      std::snprintf(buf, sizeof buf, "size: %.1f %s, duration: %.1f hours",
                    bytes >= 1e9 ? bytes / 1e9 : bytes / 1e6, bytes >= 1e9 ? "GB" : "MB",
                    sqlite3_column_double(s.get(), 4) / 3600);
      lines.push_back(buf);
      if (sqlite3_column_type(s.get(), 5) != SQLITE_NULL) {
        time_t t = static_cast<time_t>(sqlite3_column_int64(s.get(), 5));
        tm utc{};
        ::gmtime_r(&t, &utc);
        std::strftime(buf, sizeof buf, "last probe: %Y-%m-%d %H:%M:%S UTC", &utc);
        lines.push_back(buf);
      }
    }
  }
  // The commonest values of a column among the files that are there.
  auto top = [&](const char* title, const char* column) {
    // The column name is pasted into the SQL, so callers must pass a literal. Equal counts are
    // ordered by value, which keeps the output stable.
    std::string sql = std::string("SELECT ") + column + ", count(*) AS n FROM files WHERE " +
                      "gone_at IS NULL AND ok = 1 AND " + column + " IS NOT NULL GROUP BY " +
                      column + " ORDER BY n DESC, 1 LIMIT 10";
    Statement s(db, sql);
    std::string line = title;
    bool any = false;
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
      line += std::string(any ? ", " : " ") + Text(s.get(), 0) + " " +
              std::to_string(sqlite3_column_int64(s.get(), 1));
      any = true;
    }
    // A column with no values adds no line, rather than a bare title.
    if (any) lines.push_back(line);
  };
  top("containers:", "container");
  top("video codecs:", "video_codec");
  top("HDR:", "hdr_format");
  return lines;
}

std::string CsvHeader() {
  return "name,size,ok,error,container,video_codec,width,height,duration,frame_rate,hdr_format,"
         "audio_codecs,audio_languages,subtitle_languages,probed_at,gone_at";
}

std::string CsvLine(const Row& r) {
  // The order must match CsvHeader field for field. The record is not exported, and the line
  // carries no line end.
  std::string fields[] = {r.name,
                          std::to_string(r.size),
                          r.ok ? "1" : "0",
                          r.error,
                          r.container,
                          r.videoCodec,
                          Integer(r.width),
                          Integer(r.height),
                          Number(r.duration),
                          Number(r.frameRate),
                          r.hdrFormat,
                          r.audioCodecs,
                          r.audioLanguages,
                          r.subtitleLanguages,
                          std::to_string(r.probedAt),
                          Integer(r.goneAt)};
  std::string line;
  for (size_t i = 0; i < std::size(fields); ++i) line += (i ? "," : "") + Csv(fields[i]);
  return line;
}

}  // namespace mp::catalog
