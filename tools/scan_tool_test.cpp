// mediaprobe scan and mediaprobe catalog, run as a user would: a tree of made and real media
// scanned, changed and scanned again, scans killed, run twice at once, read while they write,
// and catalogues of an older layout. The catalogue is also read directly with SQLite, as other
// programs read it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mp::testing::Lines;
using mp::testing::Media;
using mp::testing::ToolRun;

// The figures of a scan's summary line.
struct Summary {
  int added = -1, changed = -1, reprobed = -1, unchanged = -1, gone = -1, failed = -1, probed = -1;
};

Summary Parse(const std::string& err) {
  std::smatch m;
  Summary s;
  std::regex line(
      "scan: (\\d+) new, (\\d+) changed, (\\d+) reprobed, (\\d+) unchanged, (\\d+) gone, (\\d+) "
      "failed, (\\d+) probed, [0-9.]+ s");
  if (std::regex_search(err, m, line)) {
    s = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
         std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
  }
  return s;
}

std::string Describe(const Summary& s) {
  return std::to_string(s.added) + " new " + std::to_string(s.changed) + " changed " +
         std::to_string(s.reprobed) + " reprobed " + std::to_string(s.unchanged) + " unchanged " +
         std::to_string(s.gone) + " gone " + std::to_string(s.failed) + " failed " +
         std::to_string(s.probed) + " probed";
}

// A result row of a direct query, as text.
std::vector<std::string> Query(const fs::path& db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return {"cannot open"};
  }
  sqlite3_busy_timeout(h, 10000);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("error: ") + sqlite3_errmsg(h));
  } else {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const void* p = sqlite3_column_blob(s, i);
        if (i) row += '|';
        if (p)
          row.append(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

void Exec(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(h);
}

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mpscan-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "lib" / "sub");
    db_ = dir_ / "lib.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A tree of made media, one real file where the corpus is there, a file that is no media and
  // one whose name is not UTF-8.
  void MakeTree() {
    for (const char* name :
         {"mkv_h264_2vorbis_sub.mkv", "mp4_h264_aac.mp4", "opus.opus", "pcm16_stereo_44100.wav"})
      fs::copy_file(Media(name), dir_ / "lib" / name);
    for (const char* name : {"details/hdr10.mkv", "details/tracks.mkv"})
      fs::copy_file(Media(name), dir_ / "lib" / "sub" / fs::path(name).filename());
    std::ofstream(dir_ / "lib" / "notes.txt") << "not media\n";
    fs::copy_file(Media("ntsc_rate.mp4"), dir_ / "lib" / "caf\xe9 \xff.mp4");
    fs::path real = fs::path(mp::testing::RealCorpus()) / "opencv-doc" / "vtest.avi";
    if (fs::exists(real)) fs::copy_file(real, dir_ / "lib" / "sub" / "vtest.avi");
  }
  size_t TreeSize() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "lib")) n += e.is_regular_file();
    return n;
  }

  ToolRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    return mp::testing::RunProgram(MP_TOOL, args, input);
  }
  ToolRun ScanLib(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"scan", "--catalog", db_.string(), "-j", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir_ / "lib").string());
    return Run(args);
  }
  std::string Lib(const std::string& name) const { return (dir_ / "lib" / name).string(); }

  fs::path dir_, db_;
};

// The derived columns and the streams rows of every record are what the record gives by the
// plain SQL derivation below, value and type alike: over all the made media and the real corpus,
// and over fed records that name members twice, give streams that are no array, odd types.
TEST_F(Scan, DerivedColumnsAreWhatTheRecordSays) {
  std::vector<std::string> args = {
      "scan", "--catalog", db_.string(),
      "-j",   "2",         fs::path(Media("mp4_h264_aac.mp4")).parent_path().string()};
  if (fs::exists(mp::testing::RealCorpus())) args.push_back(mp::testing::RealCorpus());
  ToolRun scan = Run(args);
  // Some of the made files are meant not to be read: the scan says so in its status.
  ASSERT_GT(Parse(scan.err).probed, 20) << scan.err;
  // Odd records, fed under names of their own.
  const std::vector<std::string> odd = {
      R"({"ok":true,"FileFormat":"","Video":{"DurationMS":"","FrameRate":0},"AudioStreams":[{"DurationMS":"1500"}],"Streams":[{"Type":"audio","Codec":7,"Language":"eng"},{"Type":null,"Codec":""},{"Type":"video","Codec":"h264","Width":"640","Height":480.0,"HDRFormat":"HDR10"},{"Type":"video","Codec":"vp9","Width":2},{"Type":"subtitle","Language":1.5,"Width":{"a":1}},{"Type":"audio","Codec":"aac","Language":""}]})",
      R"({"ok":true,"FileFormat":"MPEG-4","FileFormat":"AVI","Streams":[{"Type":"video"}]})",
      R"({"ok":true,"Streams":{"a":{"Type":"video","Codec":"x"}}})",
      R"({"ok":true,"Video":{"DurationMS":12.5,"FrameRate":"25"},"Streams":[{"Type":"video","Codec":"a","Codec":"b"},{"T\u0079pe":"audio","Codec":{"k":[1]}}]})",
      R"({"ok":false,"error":"no","Streams":[]})",
      R"({"ok":true,"Streams":[5,null,[1],{"Codec":"x","Width":3},"{\"Type\":\"video\",\"Codec\":\"y\"}"]})",
      R"({"ok":true,"Streams":[{"Type":"audio","Codec":"a"},{"Type":"audio","Codec":"b"}]})",
      R"({"ok":true,"Video":[1],"AudioStreams":{"0":{"DurationMS":3}},"Streams":[{"Type":"video","Width":{"Type":"audio"}}]})"};
  fs::path fed = dir_ / "fed";
  fs::create_directories(fed);
  std::string input;
  for (size_t i = 0; i < odd.size(); ++i) {
    std::ofstream(fed / ("f" + std::to_string(i))) << i;
    input += std::to_string(i) + "\t" + odd[i] + "\n";
  }
  ToolRun feed = Run({"scan", "--catalog", db_.string(), "--feed", fed.string()}, input);
  ASSERT_EQ(Parse(feed.err).probed, static_cast<int>(odd.size())) << feed.err;

  const std::string reference = R"sql(
CREATE TEMP TABLE ref_streams AS
SELECT f.id AS file_id, j.key AS idx, coalesce(json_extract(j.value, '$.Type'), '') AS kind,
       nullif(json_extract(j.value, '$.Codec'), '') AS codec,
       nullif(json_extract(j.value, '$.Language'), '') AS language,
       nullif(json_extract(j.value, '$.LanguageName'), '') AS language_name,
       json_extract(j.value, '$.Width') AS width, json_extract(j.value, '$.Height') AS height,
       nullif(json_extract(j.value, '$.HDRFormat'), '') AS hdr_format
FROM files f, json_each(f.record, '$.Streams') j;
CREATE TEMP TABLE ref_typed_streams (file_id, idx, kind TEXT, codec TEXT, language TEXT,
  language_name TEXT, width INTEGER, height INTEGER, hdr_format TEXT);
INSERT INTO ref_typed_streams SELECT * FROM ref_streams;
-- The columns as the files table types them.
CREATE TEMP TABLE ref_files (id, container TEXT, video_codec TEXT, width INTEGER, height INTEGER,
  duration REAL, frame_rate REAL, hdr_format TEXT, audio_codecs TEXT, audio_languages TEXT,
  subtitle_languages TEXT);
INSERT INTO ref_files
SELECT id,
  nullif(json_extract(record, '$.FileFormat'), '') AS container,
  (SELECT codec FROM ref_typed_streams WHERE file_id = f.id AND kind = 'video' ORDER BY idx) AS video_codec,
  (SELECT width FROM ref_typed_streams WHERE file_id = f.id AND kind = 'video' ORDER BY idx) AS width,
  (SELECT height FROM ref_typed_streams WHERE file_id = f.id AND kind = 'video' ORDER BY idx) AS height,
  coalesce(CAST(nullif(json_extract(record, '$.Video.DurationMS'), '') AS REAL),
           CAST(nullif(json_extract(record, '$.AudioStreams[0].DurationMS'), '') AS REAL)) / 1000.0
    AS duration,
  nullif(json_extract(record, '$.Video.FrameRate'), 0) AS frame_rate,
  (SELECT hdr_format FROM ref_typed_streams WHERE file_id = f.id AND kind = 'video' ORDER BY idx)
    AS hdr_format,
  (SELECT group_concat(codec, ',') FROM (SELECT codec FROM ref_typed_streams WHERE file_id = f.id
     AND kind = 'audio' AND codec IS NOT NULL ORDER BY idx)) AS audio_codecs,
  (SELECT group_concat(language, ',') FROM (SELECT language FROM ref_typed_streams
     WHERE file_id = f.id AND kind = 'audio' AND language IS NOT NULL ORDER BY idx))
    AS audio_languages,
  (SELECT group_concat(language, ',') FROM (SELECT language FROM ref_typed_streams
     WHERE file_id = f.id AND kind = 'subtitle' AND language IS NOT NULL ORDER BY idx))
    AS subtitle_languages
FROM files f;
)sql";
  // Every value with its type, so that 1 and 1.0 and '1' differ.
  auto typed = [](const std::vector<std::string>& columns) {
    std::string out;
    for (const std::string& c : columns) out += ", typeof(" + c + "), quote(" + c + ")";
    return out;
  };
  const std::string fileColumns =
      typed({"container", "video_codec", "width", "height", "duration", "frame_rate", "hdr_format",
             "audio_codecs", "audio_languages", "subtitle_languages"});
  const std::string streamColumns =
      typed({"kind", "codec", "language", "language_name", "width", "height", "hdr_format"});
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(h, reference.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i)
        row += std::string(i ? "|" : "") +
               reinterpret_cast<const char*>(sqlite3_column_text(s, i)
                                                 ? sqlite3_column_text(s, i)
                                                 : reinterpret_cast<const unsigned char*>("NULL"));
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  };
  std::vector<std::string> stored =
      rows("SELECT id" + fileColumns + " FROM main.files ORDER BY id");
  EXPECT_GT(stored.size(), odd.size() + 20);
  EXPECT_EQ(stored, rows("SELECT id" + fileColumns + " FROM ref_files ORDER BY id"));
  std::vector<std::string> streams =
      rows("SELECT file_id, idx" + streamColumns + " FROM main.streams ORDER BY file_id, idx");
  EXPECT_EQ(streams, rows("SELECT file_id, idx" + streamColumns +
                          " FROM ref_typed_streams ORDER BY file_id, idx"));
  // The odd records gave what they should, not nothing.
  EXPECT_EQ(rows("SELECT count(*) FROM main.files WHERE video_codec = 'h264' AND width = 640 "
                 "AND audio_codecs = '7,aac' AND duration = 1.5"),
            std::vector<std::string>{"1"});
  sqlite3_close(h);
}

// Rescans probe exactly what changed: nothing when nothing did, the touched, replaced and added
// files, and a renamed file as gone and new; a removed one is marked gone, then pruned.
TEST_F(Scan, RescansProbeExactlyWhatChanged) {
  MakeTree();
  const int files = static_cast<int>(TreeSize());
  ToolRun first = ScanLib();
  EXPECT_EQ(first.status, 1) << first.err;  // notes.txt is no media
  Summary s = Parse(first.err);
  EXPECT_EQ(s.added, files) << first.err;
  EXPECT_EQ(s.probed, files);
  EXPECT_EQ(s.failed, 1);

  ToolRun again = ScanLib();
  EXPECT_EQ(again.status, 0) << again.err;
  s = Parse(again.err);
  EXPECT_EQ(s.probed, 0) << again.err;
  EXPECT_EQ(s.unchanged, files);

  // Touched (a new time, the same bytes), replaced (another inode), added, removed, renamed.
  auto later = fs::last_write_time(Lib("opus.opus")) + 3s;
  fs::last_write_time(Lib("opus.opus"), later);
  fs::copy_file(Media("opus.opus"), Lib("replaced.tmp"));
  fs::rename(Lib("replaced.tmp"), Lib("mp4_h264_aac.mp4"));
  fs::copy_file(Media("eac3.mkv"), Lib("sub/added.mkv"));
  fs::remove(Lib("pcm16_stereo_44100.wav"));
  fs::rename(Lib("sub/tracks.mkv"), Lib("sub/renamed.mkv"));
  ToolRun changed = ScanLib();
  s = Parse(changed.err);
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(s.added, 2) << Describe(s);  // added, renamed
  EXPECT_EQ(s.changed, 2) << Describe(s);
  EXPECT_EQ(s.probed, 4) << Describe(s);
  EXPECT_EQ(s.gone, 2) << Describe(s);
  EXPECT_EQ(s.unchanged, files - 4) << Describe(s);
  // What was probed is what changed: the replaced file's record is the new file's.
  EXPECT_EQ(Query(db_, "SELECT video_codec IS NULL, audio_codecs FROM files WHERE name = CAST('" +
                           Lib("mp4_h264_aac.mp4") + "' AS BLOB)"),
            std::vector<std::string>{"1|opus"});
  EXPECT_EQ(Query(db_, "SELECT CAST(name AS TEXT) FROM files WHERE gone_at IS NOT NULL ORDER BY 1"),
            (std::vector<std::string>{Lib("pcm16_stereo_44100.wav"), Lib("sub/tracks.mkv")}));
  ToolRun gone = Run({"catalog", "--where", "gone", db_.string()});
  EXPECT_EQ(Lines(gone.out),
            (std::vector<std::string>{Lib("pcm16_stereo_44100.wav"), Lib("sub/tracks.mkv")}));

  // A file that comes back unchanged is no longer gone, without a probe.
  fs::rename(Lib("sub/renamed.mkv"), Lib("sub/tracks.mkv"));
  s = Parse(ScanLib().err);
  EXPECT_EQ(s.probed, 0) << Describe(s);
  EXPECT_EQ(s.gone, 1) << Describe(s);  // renamed.mkv

  ToolRun pruned = ScanLib({"--prune"});
  EXPECT_NE(pruned.err.find("2 pruned"), std::string::npos) << pruned.err;
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM files WHERE gone_at IS NOT NULL"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM streams WHERE file_id NOT IN (SELECT id FROM files)"),
            std::vector<std::string>{"0"});

  // --reprobe probes all; a record of another kit version or schema is probed again.
  s = Parse(ScanLib({"--reprobe"}).err);
  EXPECT_EQ(s.reprobed, files) << Describe(s);
  Exec(db_, "UPDATE files SET kit_version = '0.0.0' WHERE name = CAST('" + Lib("opus.opus") +
                "' AS BLOB); UPDATE files SET record_schema = 1 WHERE name = CAST('" +
                Lib("notes.txt") + "' AS BLOB)");
  s = Parse(ScanLib().err);
  EXPECT_EQ(s.reprobed, 2) << Describe(s);
  EXPECT_EQ(s.probed, 2) << Describe(s);
  EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // A catalogue among its own files lists neither itself nor its sidecar files.
  const std::string inside = Lib("inside.db");
  Run({"scan", "--catalog", inside, (dir_ / "lib").string()});
  s = Parse(Run({"scan", "--catalog", inside, (dir_ / "lib").string()}).err);
  EXPECT_EQ(s.probed, 0) << Describe(s);
  EXPECT_EQ(Query(inside, "SELECT count(*) FROM files WHERE CAST(name AS TEXT) LIKE '%inside%'"),
            std::vector<std::string>{"0"});
}

// The catalogue as others read it: exact names, the records of info --json, indexed columns,
// and filters whose values never become SQL.
TEST_F(Scan, CatalogueReadsBackAsInfoWritesAndFilters) {
  MakeTree();
  ScanLib();
  const std::string odd = Lib("caf\xe9 \xff.mp4");
  EXPECT_EQ(Query(
                db_, "SELECT hex(name) FROM files WHERE name = x'" +
                         [&] {
                           std::string hex;
                           char buf[3];
                           for (unsigned char c : odd) {
                             std::snprintf(buf, sizeof buf, "%02X", c);
                             hex += buf;
                           }
                           return hex;
                         }() +
                         "'")
                .size(),
            1u);
  // --json writes each record as info --json writes it.
  ToolRun json = Run({"catalog", "--json", "--where", "name=*.mkv", db_.string()});
  ToolRun info = Run({"info", "--json", Lib("mkv_h264_2vorbis_sub.mkv"), Lib("sub/hdr10.mkv"),
                      Lib("sub/tracks.mkv")});
  EXPECT_EQ(json.out, info.out);
  ToolRun oddJson = Run({"catalog", "--json", "--where", "name=*caf*", db_.string()});
  EXPECT_EQ(oddJson.out, Run({"info", "--json", odd}).out);

  struct Case {
    std::vector<std::string> where;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"codec=hevc"}, {Lib("sub/hdr10.mkv")}},
      {{"hdr"}, {Lib("sub/hdr10.mkv")}},
      {{"hdr=hdr10"}, {Lib("sub/hdr10.mkv")}},
      {{"lang=ger"}, {Lib("sub/tracks.mkv")}},
      {{"slang=ger"}, {Lib("sub/tracks.mkv")}},  // stored as "deu"
      {{"alang=German"}, {Lib("sub/tracks.mkv")}},
      {{"alang=spa"}, {}},
      {{"slang=spa"}, {Lib("sub/tracks.mkv")}},
      {{"failed"}, {Lib("notes.txt")}},
      {{"acodec=vorbis", "height>=240"}, {Lib("mkv_h264_2vorbis_sub.mkv")}},
      {{"height>=2160"}, {}},
      {{"codec=hevc' OR '1'='1"}, {}},
      {{"name=*' OR 1=1 --"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"catalog"};
    for (const std::string& w : c.where) args.insert(args.end(), {"--where", w});
    args.push_back(db_.string());
    ToolRun r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), c.names) << c.where[0];
  }
  for (const char* bad : {"height>=big", "codec>h264", "colour=red", "nonsense"}) {
    ToolRun r = Run({"catalog", "--where", bad, db_.string()});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(r.out.empty());
  }
  ToolRun csv = Run({"catalog", "--csv", "--where", "name=*tracks*", db_.string()});
  std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 2u) << csv.out;
  EXPECT_EQ(rows[0].substr(0, 16), "name,size,ok,err");
  EXPECT_NE(rows[1].find(",Matroska,h264,320,240,"), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("\"ger,eng,fre\""), std::string::npos) << rows[1];
  ToolRun summary = Run({"catalog", db_.string()});
  EXPECT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("files: " + std::to_string(TreeSize()) + " (1 failed), gone: 0"),
            std::string::npos)
      << summary.out;
  // Not a catalogue: a reader says so, and a scan leaves the file as it was.
  std::ofstream(dir_ / "other.db") << "some text";
  EXPECT_EQ(Run({"catalog", (dir_ / "other.db").string()}).status, 2);
  ToolRun other = Run({"scan", "--catalog", (dir_ / "other.db").string(), Lib("opus.opus")});
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("not a catalogue"), std::string::npos) << other.err;
  EXPECT_EQ(mp::testing::Slurp((dir_ / "other.db").string()), "some text");
}

// A scan killed at any moment leaves a sound catalogue, keeps what it had committed, and the
// next scan goes on from there and ends with every file.
TEST_F(Scan, AKilledScanLosesAtMostItsBatchAndTheNextGoesOn) {
  const std::vector<std::string> media = {"mkv_h264_2vorbis_sub.mkv", "mp4_h264_aac.mp4",
                                          "opus.opus", "mov_h264_aac.mov", "eac3.mkv"};
  const int files = 1500;
  for (int i = 0; i < files; ++i)
    fs::create_symlink(Media(media[static_cast<size_t>(i) % media.size()]),
                       dir_ / "lib" / ("f" + std::to_string(i) + ".media"));
  std::mt19937 random(std::random_device{}());
  int committed = 0;
  for (int round = 0; round < 4; ++round) {
    mp::testing::ToolProcess scan;
    pid_t pid = scan.Start(MP_TOOL,
                           {"scan", "--catalog", db_.string(), "-j", "2", (dir_ / "lib").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    ::kill(pid, SIGKILL);
    ToolRun r = scan.Finish();
    ASSERT_TRUE(r.status == -SIGKILL || r.status == 0) << r.status << r.err;
    // Killed before it made the catalogue (a slow start): nothing was committed, nothing lost.
    if (!fs::exists(db_)) {
      EXPECT_EQ(committed, 0);
      continue;
    }
    EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    std::vector<std::string> n = Query(db_, "SELECT count(*) FROM files");
    int now = n.size() == 1 && n[0].find_first_not_of("0123456789") == std::string::npos
                  ? std::stoi(n[0])
                  : 0;
    EXPECT_GE(now, committed);
    committed = now;
    // Every record there is whole: a file's streams came with it.
    EXPECT_EQ(Query(db_,
                    "SELECT count(*) FROM files f WHERE ok = 1 AND NOT EXISTS (SELECT 1 "
                    "FROM streams s WHERE s.file_id = f.id)"),
              std::vector<std::string>{"0"});
  }
  ToolRun last = ScanLib();
  EXPECT_EQ(last.status, 0) << last.err;
  Summary s = Parse(last.err);
  EXPECT_EQ(s.unchanged, committed) << Describe(s);
  EXPECT_EQ(s.probed, files - committed) << Describe(s);
  EXPECT_EQ(Query(db_, "SELECT count(*), sum(ok) FROM files"),
            std::vector<std::string>{std::to_string(files) + "|" + std::to_string(files)});
  // A catalogue that cannot grow (a full disk, here a file size limit) ends the scan at once,
  // with what it had committed intact.
  Exec(db_, "DELETE FROM files; VACUUM");
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 512 << 10;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  ToolRun full = ScanLib();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write the catalogue"), std::string::npos) << full.err;
  EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // SIGTERM stops the scan by that signal, its catalogue as sound.
  Exec(db_, "DELETE FROM files");
  mp::testing::ToolProcess scan;
  pid_t pid =
      scan.Start(MP_TOOL, {"scan", "--catalog", db_.string(), "-j", "1", (dir_ / "lib").string()});
  std::this_thread::sleep_for(200ms);
  ::kill(pid, SIGTERM);
  ToolRun r = scan.Finish();
  EXPECT_TRUE(r.status == -SIGTERM || r.status == 0) << r.status;
  EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// One writer: a second scan says the catalogue is busy, or waits; readers read meanwhile.
TEST_F(Scan, OneWriterAtATimeAndReadersReadMeanwhile) {
  MakeTree();
  ASSERT_EQ(Parse(ScanLib().err).probed, static_cast<int>(TreeSize()));
  // A scan's state in the middle of a batch: the writer's lock taken, a transaction open.
  int lock = ::open(db_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = int64_t{1} << 40;  // as the man page gives it
  range.l_len = 1;
  ASSERT_EQ(::fcntl(lock, F_SETLK, &range), 0);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE files SET ok = 0", nullptr, nullptr, nullptr),
      SQLITE_OK);
  ToolRun busy = ScanLib();
  EXPECT_EQ(busy.status, 3);
  EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;
  ToolRun read = Run({"catalog", "--where", "failed", db_.string()});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(Lines(read.out), std::vector<std::string>{Lib("notes.txt")});  // committed data only

  // --wait waits for the writer to end.
  mp::testing::ToolProcess waiting;
  waiting.Start(MP_TOOL, {"scan", "--wait", "--catalog", db_.string(), (dir_ / "lib").string()});
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  ::close(lock);
  ToolRun waited = waiting.Finish();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(Parse(waited.err).probed, 0) << waited.err;

  // Two real scans at once with --wait: one probes what changed, the other finds nothing to do.
  fs::copy_file(Media("eac3.mkv"), Lib("sub/added.mkv"));
  mp::testing::ToolProcess a, b;
  a.Start(MP_TOOL, {"scan", "--wait", "--catalog", db_.string(), (dir_ / "lib").string()});
  b.Start(MP_TOOL, {"scan", "--wait", "--catalog", db_.string(), (dir_ / "lib").string()});
  ToolRun ra = a.Finish(), rb = b.Finish();
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(Parse(ra.err).probed + Parse(rb.err).probed, 1) << ra.err << rb.err;
}

// A catalogue of an older layout is rebuilt by a scan, and refused by a reader until then; one
// of a newer layout is left alone.
TEST_F(Scan, OlderLayoutsAreRebuiltNewerOnesLeftAlone) {
  MakeTree();
  Exec(db_,
       "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
       "INSERT INTO meta VALUES ('layout', '1');"
       "CREATE TABLE files (name TEXT PRIMARY KEY, size INTEGER, record TEXT);"
       "INSERT INTO files VALUES ('/old/file.mkv', 1, '{}')");
  ToolRun read = Run({"catalog", db_.string()});
  EXPECT_EQ(read.status, 2);
  EXPECT_NE(read.err.find("older layout 1"), std::string::npos) << read.err;
  ToolRun scan = ScanLib();
  EXPECT_NE(scan.err.find("rebuilt"), std::string::npos) << scan.err;
  EXPECT_EQ(Parse(scan.err).added, static_cast<int>(TreeSize()));
  EXPECT_EQ(Query(db_, "SELECT value FROM meta WHERE key = 'layout'"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM files WHERE name = CAST('/old/file.mkv' AS BLOB)"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Run({"catalog", db_.string()}).status, 0);

  Exec(db_, "UPDATE meta SET value = '9' WHERE key = 'layout'");
  ToolRun newer = ScanLib();
  EXPECT_EQ(newer.status, 2);
  EXPECT_NE(newer.err.find("newer kit"), std::string::npos) << newer.err;
  EXPECT_EQ(Query(db_, "SELECT value FROM meta WHERE key = 'layout'"),
            std::vector<std::string>{"9"});
}

// --feed: the names to probe go out, records come back in any order from elsewhere; a line
// that is not a record is passed over, and a name left without one is probed next time.
TEST_F(Scan, FedRecordsAreWrittenUnderTheNamesWrittenOut) {
  fs::copy_file(Media("opus.opus"), Lib("a.opus"));
  fs::copy_file(Media("eac3.mkv"), Lib("b.mkv"));
  fs::copy_file(Media("mp4_h264_aac.mp4"), Lib("c.mp4"));
  // The names come out first, whatever the input: an empty feed probes nothing.
  ToolRun plan = Run({"scan", "--feed", "--catalog", db_.string(), (dir_ / "lib").string()});
  std::vector<std::string> names;
  for (size_t at = 0, end; (end = plan.out.find('\0', at)) != std::string::npos; at = end + 1)
    names.push_back(plan.out.substr(at, end - at));
  ASSERT_EQ(names, (std::vector<std::string>{Lib("a.opus"), Lib("b.mkv"), Lib("c.mp4")}));
  std::string b = Lines(Run({"info", "--json", names[1]}).out).at(0);
  std::string a = Lines(Run({"info", "--json", names[0]}).out).at(0);
  // Whatever name a record carries, it is filed under the name written out.
  std::string aElsewhere =
      std::regex_replace(a, std::regex("\"file\":\"[^\"]*\""), "\"file\":\"/elsewhere/a.opus\"");
  ToolRun fed = Run({"scan", "--feed", "--catalog", db_.string(), (dir_ / "lib").string()},
                    "1\t" + b + "\n0\t" + aElsewhere + "\nnot a record\n7\t{}\n1\t" + b + "\n");
  EXPECT_EQ(Parse(fed.err).probed, 2) << fed.err;
  EXPECT_NE(fed.err.find("line 3 is not"), std::string::npos) << fed.err;
  EXPECT_EQ(Run({"catalog", "--json", db_.string()}).out, a + "\n" + b + "\n");
  ToolRun rest = ScanLib();
  EXPECT_EQ(Parse(rest.err).probed, 1) << rest.err;
  EXPECT_EQ(Parse(rest.err).added, 1) << rest.err;
}

}  // namespace

// A port of loopback that nothing listens on (picked free, then let go).
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Scans of objects, against the loopback servers (tests/servers) over a folder of this test's
// own: nginx serves it and the S3 store holds a copy of it, whose objects the test replaces
// and deletes.
class ScanRemote : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
          "AWS_PROFILE", "AWS_ENDPOINT_URL_S3", "SSL_CERT_FILE", "CURL_CA_BUNDLE"})
      ::unsetenv(v);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    for (const char* name : {"mp4_h264_aac.mp4", "mkv_h264_2vorbis_sub.mkv", "opus.opus"})
      fs::copy_file(Media(name), Lib("sub/") + name);
    if (auto why = servers_.Start((dir_ / "lib").string(), /*s3=*/true); !why.empty())
      GTEST_SKIP() << why;
    ::setenv("AWS_ENDPOINT_URL", servers_["s3_endpoint"].c_str(), 1);
    ::setenv("AWS_ACCESS_KEY_ID", servers_["s3_key_id"].c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", servers_["s3_secret"].c_str(), 1);
    ::setenv("AWS_REGION", servers_["s3_region"].c_str(), 1);
  }
  void TearDown() override {
    servers_.Stop();
    Scan::TearDown();
  }

  // PUT (the bytes of file) or DELETE of a key of the store, signed as the store wants.
  bool Store(const std::string& method, const std::string& key, const std::string& file = "") {
    const char* src = std::getenv("MP_SOURCE_DIR");
    static const char* kScript = R"(
import hashlib, http.client, sys, urllib.parse
sys.path.insert(0, sys.argv[1])
import servers
method, url, path = sys.argv[2:5]
data = open(path, "rb").read() if path else b""
# The store's checker sees no Content-Length: it is not signed.
headers = servers.sign_v4(method, url, {}, payload_hash=hashlib.sha256(data).hexdigest())
u = urllib.parse.urlsplit(url)
c = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
c.request(method, u.path, body=data, headers=headers)
sys.exit(0 if c.getresponse().status in (200, 204) else 1)
)";
    std::string url = servers_["s3_endpoint"] + "/" + servers_["s3_bucket"] + "/" + key;
    ToolRun r = mp::testing::RunProgram(
        "/usr/bin/python3",
        {"-c", kScript, std::string(src ? src : ".") + "/tests/servers", method, url, file});
    return r.status == 0;
  }

  ToolRun ScanOf(std::vector<std::string> args) {
    args.insert(args.begin(), {"scan", "--catalog", db_.string(), "-j", "2"});
    return Run(args);
  }
  // Every row of the files as name, identity and gone mark.
  std::vector<std::string> Rows() {
    return Query(db_,
                 "SELECT CAST(name AS TEXT), size, etag, last_modified, gone_at IS NOT NULL, "
                 "probed_at FROM files ORDER BY name");
  }

  mp::testing::TestServers servers_;
};

// An S3 prefix: rescanned unchanged without a probe, an object replaced (a new ETag) probed
// again, one deleted marked gone; a listing that fails (refused, or no server) leaves every
// record as it was and says so.
TEST_F(ScanRemote, AnS3PrefixRescansWhatItsListingChanged) {
  const std::string prefix = "s3://" + servers_["s3_bucket"] + "/sub/";
  ToolRun first = ScanOf({prefix});
  EXPECT_EQ(first.status, 0) << first.err;
  Summary s = Parse(first.err);
  EXPECT_EQ(s.added, 3) << first.err;
  EXPECT_EQ(s.probed, 3) << first.err;
  EXPECT_EQ(Query(db_,
                  "SELECT count(*) FROM files WHERE etag LIKE '\"%\"' AND last_modified "
                  "LIKE '%GMT' AND size > 0 AND ok"),
            std::vector<std::string>{"3"});

  ToolRun again = ScanOf({prefix, prefix + "opus.opus"});  // a named object is the listed one
  s = Parse(again.err);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(s.unchanged, 3) << Describe(s);
  EXPECT_EQ(s.probed, 0) << Describe(s);

  ASSERT_TRUE(Store("PUT", "sub/mp4_h264_aac.mp4", Media("opus.opus")));
  ASSERT_TRUE(Store("DELETE", "sub/mkv_h264_2vorbis_sub.mkv"));
  ToolRun changed = ScanOf({prefix});
  s = Parse(changed.err);
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(s.changed, 1) << Describe(s);
  EXPECT_EQ(s.probed, 1) << Describe(s);
  EXPECT_EQ(s.gone, 1) << Describe(s);
  EXPECT_EQ(Query(db_,
                  "SELECT video_codec IS NULL, audio_codecs FROM files WHERE name = "
                  "CAST('" +
                      prefix + "mp4_h264_aac.mp4' AS BLOB)"),
            std::vector<std::string>{"1|opus"});
  EXPECT_EQ(Query(db_, "SELECT CAST(name AS TEXT) FROM files WHERE gone_at IS NOT NULL"),
            std::vector<std::string>{prefix + "mkv_h264_2vorbis_sub.mkv"});

  // What the listing no longer holds stays as it was while the store cannot be asked.
  ASSERT_TRUE(Store("DELETE", "sub/opus.opus"));
  const std::vector<std::string> before = Rows();
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort());
  for (auto [var, value] : {std::pair<const char*, std::string>{"AWS_SECRET_ACCESS_KEY", "wrong"},
                            {"AWS_ENDPOINT_URL", closed}}) {
    const std::string saved = std::getenv(var);
    ::setenv(var, value.c_str(), 1);
    ToolRun failed = ScanOf({prefix, "--prune"});
    ::setenv(var, saved.c_str(), 1);
    EXPECT_EQ(failed.status, 1) << var;
    EXPECT_NE(failed.err.find(prefix + ": "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("kept as it was"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("wrong"), std::string::npos) << failed.err;
    EXPECT_EQ(Rows(), before) << var;
  }
  s = Parse(ScanOf({prefix}).err);
  EXPECT_EQ(s.gone, 1) << Describe(s);
}

// URLs from a list, each identified by a HEAD: unchanged ones are not probed, a changed file
// is, a 404 or 410 is gone, and a refusal keeps the record. The names are kept without their
// secrets, which no line shows either.
TEST_F(ScanRemote, UrlsFromAListAreIdentifiedByAHead) {
  const std::string http = servers_["http"];
  const std::string token = "Authorization: Bearer " + servers_["token"];
  const std::string list = (dir_ / "urls.txt").string();
  std::ofstream(list) << http << "/plain/sub/mp4_h264_aac.mp4?X-Amz-Signature=5ecret&v=1\n"
                      << http << "/plain/sub/opus.opus\n"
                      << http << "/token/sub/mkv_h264_2vorbis_sub.mkv\n";
  ToolRun first = ScanOf({"--files-from", list, "--header", token});
  EXPECT_EQ(first.status, 0) << first.err;
  Summary s = Parse(first.err);
  EXPECT_EQ(s.added, 3) << first.err;
  EXPECT_EQ(s.probed, 3) << first.err;
  EXPECT_EQ(s.failed, 0) << first.err;
  const std::string kept = http + "/plain/sub/mp4_h264_aac.mp4?X-Amz-Signature=***&v=1";
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM files WHERE name = CAST('" + kept +
                           "' AS BLOB) AND json_extract(record, '$.file') = '" + kept + "'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Query(db_,
                  "SELECT count(*) FROM files WHERE instr(record, '5ecret') OR "
                  "instr(CAST(name AS TEXT), '5ecret')"),
            std::vector<std::string>{"0"});

  s = Parse(ScanOf({"--files-from", list, "--header", token}).err);
  EXPECT_EQ(s.unchanged, 3) << Describe(s);
  EXPECT_EQ(s.probed, 0) << Describe(s);

  // Changed on the server (nginx's ETag follows the file), removed, and refused.
  fs::remove(Lib("sub/mp4_h264_aac.mp4"));
  fs::copy_file(Media("eac3.mkv"), Lib("sub/mp4_h264_aac.mp4"));
  fs::remove(Lib("sub/opus.opus"));
  ToolRun changed = ScanOf({"--files-from", list});
  s = Parse(changed.err);
  EXPECT_EQ(changed.status, 1) << changed.err;
  EXPECT_EQ(s.changed, 1) << Describe(s);
  EXPECT_EQ(s.probed, 1) << Describe(s);
  EXPECT_EQ(s.gone, 1) << Describe(s);
  EXPECT_NE(changed.err.find("mkv_h264_2vorbis_sub.mkv: HTTP 401"), std::string::npos)
      << changed.err;
  EXPECT_EQ(changed.err.find("5ecret"), std::string::npos) << changed.err;
  EXPECT_EQ(Query(db_, "SELECT CAST(name AS TEXT) FROM files WHERE gone_at IS NOT NULL"),
            std::vector<std::string>{http + "/plain/sub/opus.opus"});
  EXPECT_EQ(Query(db_, "SELECT ok FROM files WHERE name = CAST('" + http +
                           "/token/sub/mkv_h264_2vorbis_sub.mkv' AS BLOB)"),
            std::vector<std::string>{"1"});
}
