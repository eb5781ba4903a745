/*
 * Exercises the storage functions against real files in a fresh temporary directory per test, then
 * memory streams and the loading of libgsf. Most storage tests build a compound file with Make,
 * open it through StgOpenStorage and compare contents with ReadAll, or compare the raw file bytes
 * with ReadFile. Releasing matters as much as calling: open streams keep their storage alive and
 * an open storage keeps its share locks, so the tests drop pointers in a deliberate order before
 * they reopen a file.
 */
#include "platform/com/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/libgsf.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a comparison with real contents
  // fails instead of throwing.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call looks at it.
  std::ofstream(p, std::ios::binary) << bytes;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mp-storage-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in tmpl, which is why dir_ is set only
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The storage functions take UTF-16 paths. The returned string is a temporary, so its c_str() is
  // good only within the call it is passed to.
  std::u16string Path(const std::string& name) const { return Utf8ToUtf16((dir_ / name).string()); }

  // A committed compound file holding the given streams.
  void Make(const std::string& name,
            const std::vector<std::pair<std::u16string, std::string>>& streams) {
    // A failed ASSERT here leaves only this helper, not the test that called it; the test goes on
    // and fails at its own first use of the file.
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgCreateDocfile(Path(name).c_str(),
                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                         stg.ReleaseAndGetAddressOf()),
        S_OK);
    for (const auto& [stream, bytes] : streams) {
      ComPtr<IStream> s;
      ASSERT_EQ(stg->CreateStream(stream.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
                                  0, 0, s.ReleaseAndGetAddressOf()),
                S_OK);
      ULONG written = 0;
      ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
      ASSERT_EQ(written, bytes.size());
    }
    // The storage is transacted, so without this call the file would never appear under its name.
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  }

  // Reads from the current position, not from the start. A read error ends the loop like the end
  // of the stream does, so it shows up as a string that is too short.
  static std::string ReadAll(IStream* s) {
    std::string out;
    char buf[1000];
    ULONG got = 0;
    while (s->Read(buf, sizeof buf, &got) == S_OK && got > 0) out.append(buf, got);
    return out;
  }

  // The directory of one test; TearDown removes it with its contents.
  fs::path dir_;
};

// Readers with this mode can share a file with each other but not with a writer.
constexpr DWORD kOpenRead = STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE;
// Streams are opened exclusively even for reading; other share modes are refused.
constexpr DWORD kStreamRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

TEST_F(StorageTest, CommittedStreamsReadBackWithTheirNamesAndSizes) {
  std::string big(200000, '\0');
  // The pattern repeats every 256 bytes while ReadAll takes 1000 at a time, and 1000 is no
  // multiple of 256. A piece that is repeated or read from the wrong place therefore changes the
  // result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The lengths are 11, 200000 and 0 bytes: one that fits a single read, one that needs 200 full
  // reads, and one with nothing to read.
  Make("a.grf", {{u"ActiveMovieGraph", "small bytes"}, {u"Big", big}, {u"Empty", ""}});
  ASSERT_EQ(StgIsStorageFile(Path("a.grf").c_str()), S_OK);

  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(Path("a.grf").c_str(), nullptr, kOpenRead, nullptr, 0,
                           stg.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IStream> s;
  // Element names are compared without regard to case, as the format says.
  ASSERT_EQ(
      stg->OpenStream(u"activemoviegraph", nullptr, kStreamRead, 0, s.ReleaseAndGetAddressOf()),
      S_OK);
  EXPECT_EQ(ReadAll(s.Get()), "small bytes");
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // Stat gives the spelling stored in the file, not the lower case one used to open the stream.
  EXPECT_EQ(std::u16string(st.pwcsName), u"ActiveMovieGraph");
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize, 11u);
  CoTaskMemFree(st.pwcsName);

  ComPtr<IStream> b;
  ASSERT_EQ(stg->OpenStream(u"Big", nullptr, kStreamRead, 0, b.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ReadAll(b.Get()), big);
  uint64_t pos = 0;
  // The target is 200000 - 10 = 199990, and ReadAll then returns just the last ten bytes.
  ASSERT_EQ(b->Seek(-10, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, big.size() - 10);
  EXPECT_EQ(ReadAll(b.Get()), big.substr(big.size() - 10));
  // From the start, a move of -1 would reach a negative position.
  EXPECT_EQ(b->Seek(-1, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);

  ComPtr<IStream> e;
  ASSERT_EQ(stg->OpenStream(u"Empty", nullptr, kStreamRead, 0, e.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ReadAll(e.Get()), "");
  EXPECT_EQ(stg->OpenStream(u"Missing", nullptr, kStreamRead, 0, e.ReleaseAndGetAddressOf()),
            STG_E_FILENOTFOUND);

  // A read-only storage refuses every change, and a stream opens once at a time.
  ComPtr<IStream> again;
  EXPECT_EQ(stg->OpenStream(u"Big", nullptr, kStreamRead, 0, again.ReleaseAndGetAddressOf()),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->CreateStream(u"New", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                              again.ReleaseAndGetAddressOf()),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(b->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
  // b holds the only reference to the open stream, so dropping it frees the name and the same call
  // that was refused above now succeeds.
  b = nullptr;
  EXPECT_EQ(stg->OpenStream(u"Big", nullptr, kStreamRead, 0, again.ReleaseAndGetAddressOf()), S_OK);
}

TEST_F(StorageTest, NothingReachesTheFileBeforeCommit) {
  Make("keep.grf", {{u"ActiveMovieGraph", "old contents"}});
  // The whole file is kept as bytes, so even a change that leaves the streams readable would be
  // noticed.
  const std::string before = ReadFile(dir_ / "keep.grf");
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgCreateDocfile(Path("keep.grf").c_str(),
                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                         stg.ReleaseAndGetAddressOf()),
        S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(
        stg->CreateStream(u"ActiveMovieGraph", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                          0, s.ReleaseAndGetAddressOf()),
        S_OK);
    ASSERT_EQ(s->Write("new", 3, nullptr), S_OK);
    // Checked while the new storage is still open with a write pending, and again below after its
    // release: neither moment may touch the old file.
    EXPECT_EQ(ReadFile(dir_ / "keep.grf"), before);
  }  // released without Commit
  EXPECT_EQ(ReadFile(dir_ / "keep.grf"), before);

  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgCreateDocfile(Path("never.grf").c_str(),
                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                         stg.ReleaseAndGetAddressOf()),
        S_OK);
  }
  // Creating in transacted mode does not leave even an empty file when nothing is committed.
  EXPECT_FALSE(fs::exists(dir_ / "never.grf"));
  // No temporary file is left beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // Without STGM_CREATE an existing file is refused.
  ComPtr<IStorage> stg;
  // keep.grf is still there because the replacement above was dropped, which is what makes this
  // call meet an existing file.
  EXPECT_EQ(StgCreateDocfile(Path("keep.grf").c_str(),
                             STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             stg.ReleaseAndGetAddressOf()),
            STG_E_FILEALREADYEXISTS);
}

TEST_F(StorageTest, RevertDropsChangesAndDisablesOpenStreams) {
  Make("r.grf", {{u"S", "committed"}});
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(Path("r.grf").c_str(), nullptr,
                           STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                           stg.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(stg->OpenStream(u"S", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                            s.ReleaseAndGetAddressOf()),
            S_OK);
  // Cuts "committed" to "com", a change that would be plain to see if Revert failed to undo it.
  ASSERT_EQ(s->SetSize(3), S_OK);
  ASSERT_EQ(stg->Revert(), S_OK);
  // The reverted state is reported even for a read of zero bytes into a null buffer, so it takes
  // precedence over the arguments.
  EXPECT_EQ(s->Read(nullptr, 0, nullptr), STG_E_REVERTED);
  ComPtr<IStream> fresh;
  // s is still held here, yet S can be opened again: a reverted stream no longer occupies its
  // name.
  ASSERT_EQ(stg->OpenStream(u"S", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                            fresh.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(ReadAll(fresh.Get()), "committed");

  // An edit in place that is committed replaces the file whole; unchanged streams come along.
  ASSERT_EQ(fresh->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  // ReadAll left the position at 9, hence the seek back to 0. Six bytes then replace "commit" and
  // the last three stay, which gives "COMMITted".
  ASSERT_EQ(fresh->Write("COMMIT", 6, nullptr), S_OK);
  ComPtr<IStream> t;
  ASSERT_EQ(
      stg->CreateStream(u"T", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, t.ReleaseAndGetAddressOf()),
      S_OK);
  // t and T are the same name, and without STGM_CREATE an existing element is not replaced.
  // ReleaseAndGetAddressOf lets go of the open stream before the call runs, so the refusal comes
  // from the element itself and not from its being open.
  EXPECT_EQ(
      stg->CreateStream(u"t", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, t.ReleaseAndGetAddressOf()),
      STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  // Every stream holds its storage, and the storage its share locks.
  s = fresh = nullptr;
  // The storage was opened with STGM_SHARE_EXCLUSIVE, so the file can be opened again only once
  // this last reference is gone.
  stg = nullptr;
  ASSERT_EQ(StgOpenStorage(Path("r.grf").c_str(), nullptr, kOpenRead, nullptr, 0,
                           stg.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(stg->OpenStream(u"S", nullptr, kStreamRead, 0, s.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ReadAll(s.Get()), "COMMITted");
  // The empty stream T was part of the same commit, though nothing was ever written to it.
  EXPECT_EQ(stg->OpenStream(u"T", nullptr, kStreamRead, 0, t.ReleaseAndGetAddressOf()), S_OK);
}

// Feeds text, truncated and damaged files, a folder and a pipe to both entry points.
// StgIsStorageFile looks for the signature, while StgOpenStorage has to make sense of the
// structure, so the two may disagree about one file.
TEST_F(StorageTest, FilesThatAreNoCompoundFilesGiveTheFrameworksCodes) {
  Make("good.grf", {{u"ActiveMovieGraph", std::string(5000, 'g')}});
  const std::string good = ReadFile(dir_ / "good.grf");
  WriteFile(dir_ / "plain.txt", "just some text, longer than a signature");
  WriteFile(dir_ / "empty", "");
  // Keeps the 512-byte header and drops every sector that it refers to.
  WriteFile(dir_ / "header-only", good.substr(0, 512));
  WriteFile(dir_ / "signature-only", good.substr(0, 8));
  std::string zeroed = good;
  // Everything behind the header becomes 0xFF, so the signature is still right while the tables
  // and the directory are not.
  for (size_t i = 512; i < zeroed.size(); ++i) zeroed[i] = '\xFF';
  WriteFile(dir_ / "damaged", zeroed);
  // The root entry with a sibling: libgsf would read it as an entry of no parent and leak it
  // (the sanitizer build's leak checker would stop here).
  std::string sibling = good;
  // The root is the first entry of the first directory sector, a small number in a small file.
  const size_t root = (static_cast<uint8_t>(good[0x30]) + size_t{1}) * 512;
  // Sectors are counted from behind the header, hence the + 1: a directory in sector 1 starts at
  // 1024, and the field changed here lies at 1024 + 0x48 = 1096. It gets the little-endian number
  // 1, which RootHasSiblings takes for a real entry, since it is neither 0 nor a marker.
  sibling.replace(root + 0x48, 4, std::string("\x01\0\0\0", 4));
  WriteFile(dir_ / "root-sibling", sibling);
  fs::create_directory(dir_ / "folder");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  // One path with the answer of StgIsStorageFile and the answers accepted from StgOpenStorage.
  // Where S_OK stands beside a failure code, the damage may be found either on opening or only on
  // reading.
  struct Case {
    const char* name;
    HRESULT isStorage;
    std::vector<HRESULT> open;  // what StgOpenStorage may answer
  };
  // The two "deeper" rows differ because a missing parent gives ENOENT, whereas a plain file used
  // as a folder gives ENOTDIR; FromErrno keeps these apart. The "signature-only" row shows that
  // eight bytes are enough for StgIsStorageFile.
  const Case cases[] = {
      {"plain.txt", S_FALSE, {STG_E_FILEALREADYEXISTS}},
      {"empty", S_FALSE, {STG_E_FILEALREADYEXISTS}},
      {"missing", STG_E_FILENOTFOUND, {STG_E_FILENOTFOUND}},
      {"missing/deeper", STG_E_FILENOTFOUND, {STG_E_FILENOTFOUND}},
      {"plain.txt/deeper", STG_E_PATHNOTFOUND, {STG_E_PATHNOTFOUND}},
      {"folder", STG_E_ACCESSDENIED, {STG_E_ACCESSDENIED}},
      {"fifo", S_FALSE, {STG_E_FILEALREADYEXISTS}},
      {"signature-only", S_OK, {STG_E_DOCFILECORRUPT}},
      {"header-only", S_OK, {STG_E_DOCFILECORRUPT, S_OK}},
      {"damaged", S_OK, {STG_E_DOCFILECORRUPT, S_OK}},
      {"root-sibling", S_OK, {STG_E_DOCFILECORRUPT}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure message below, which would otherwise show only the shared
    // line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StgIsStorageFile(Path(c.name).c_str()), c.isStorage);
    ComPtr<IStorage> stg;
    HRESULT hr = StgOpenStorage(Path(c.name).c_str(), nullptr, kOpenRead, nullptr, 0,
                                stg.ReleaseAndGetAddressOf());
    EXPECT_NE(std::find(c.open.begin(), c.open.end(), hr), c.open.end()) << HResultName(hr);
    if (hr == S_OK) {
      // What opens may still fail on reading, but only with a code.
      ComPtr<IStream> s;
      if (stg->OpenStream(u"ActiveMovieGraph", nullptr, kStreamRead, 0,
                          s.ReleaseAndGetAddressOf()) == S_OK) {
        // Larger than the 5000 bytes of the stream, so one read asks for all of it.
        char buf[8192];
        ULONG got = 0;
        HRESULT read = s->Read(buf, sizeof buf, &got);
        EXPECT_TRUE(read == S_OK || read == STG_E_READFAULT) << HResultName(read);
      }
    } else {
      // A failed open must leave the out pointer null.
      EXPECT_FALSE(stg);
    }
  }
  EXPECT_EQ(StgIsStorageFile(nullptr), STG_E_INVALIDNAME);
}

// Opens one file twice per row, the second time while the first storage is still held, and checks
// whether the two modes get along. Access and sharing are compared both ways: what the first
// denies the second may not want, and what the second denies the first may not already have.
TEST_F(StorageTest, ShareModesKeepOpenersApart) {
  Make("s.grf", {{u"S", "x"}});
  constexpr DWORD kReadDenyWrite = STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE;
  constexpr DWORD kReadDenyNone = STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_NONE;
  constexpr DWORD kWriteExclusive = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  constexpr DWORD kWriteDenyNone = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_DENY_NONE;
  struct Case {
    DWORD first, second;
    HRESULT expected;
  };
  // For example, a writer that denies nothing lets in a reader that denies nothing, but not a
  // reader that denies writing, because the writer is already there. The order of opening does not
  // change that.
  const Case cases[] = {
      {kReadDenyWrite, kReadDenyWrite, S_OK},
      {kReadDenyWrite, kReadDenyNone, S_OK},
      {kReadDenyWrite, kWriteDenyNone, STG_E_SHAREVIOLATION},
      {kReadDenyWrite, kWriteExclusive, STG_E_SHAREVIOLATION},
      {kWriteExclusive, kReadDenyNone, STG_E_SHAREVIOLATION},
      {kWriteDenyNone, kReadDenyNone, S_OK},
      {kWriteDenyNone, kReadDenyWrite, STG_E_SHAREVIOLATION},
      {kReadDenyNone, kWriteExclusive, STG_E_SHAREVIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    // Declared inside the loop so that both storages, and their locks, are gone before the next
    // row starts.
    ComPtr<IStorage> a, b;
    ASSERT_EQ(StgOpenStorage(Path("s.grf").c_str(), nullptr, c.first, nullptr, 0,
                             a.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(StgOpenStorage(Path("s.grf").c_str(), nullptr, c.second, nullptr, 0,
                             b.ReleaseAndGetAddressOf()),
              c.expected);
  }

  // A creator that replaces the file holds it from the start, and still after its Commit.
  ComPtr<IStorage> writer;
  // STGM_CREATE over an existing file: the old contents stay in place until Commit, but the name
  // is already locked against the reader below.
  ASSERT_EQ(StgCreateDocfile(Path("s.grf").c_str(), STGM_CREATE | kWriteExclusive, 0,
                             writer.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IStorage> reader;
  EXPECT_EQ(StgOpenStorage(Path("s.grf").c_str(), nullptr, kReadDenyWrite, nullptr, 0,
                           reader.ReleaseAndGetAddressOf()),
            STG_E_SHAREVIOLATION);
  // Commit puts a new file in place of the old one, and the lock has to cover the new file as
  // well; the same open is therefore tried again.
  ASSERT_EQ(writer->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(StgOpenStorage(Path("s.grf").c_str(), nullptr, kReadDenyWrite, nullptr, 0,
                           reader.ReleaseAndGetAddressOf()),
            STG_E_SHAREVIOLATION);
  // Releasing the creator, not committing, is what ends its hold on the file.
  writer = nullptr;
  EXPECT_EQ(StgOpenStorage(Path("s.grf").c_str(), nullptr, kReadDenyWrite, nullptr, 0,
                           reader.ReleaseAndGetAddressOf()),
            S_OK);
}

// Covers refused modes, paths and element names first, then the longest name that is allowed,
// which is written, committed and found again in another case.
TEST_F(StorageTest, ModesAndNamesThatAreRefused) {
  ComPtr<IStorage> stg;
  // A new file must be writable, so read access alone is refused.
  EXPECT_EQ(StgCreateDocfile(Path("x").c_str(), STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                             stg.ReleaseAndGetAddressOf()),
            STG_E_INVALIDFLAG);
  // The value 3 sets both access bits, which KnownAccess rejects because 3 & 3 equals the whole
  // mask.
  EXPECT_EQ(StgCreateDocfile(Path("x").c_str(), STGM_CREATE | 3 | STGM_SHARE_EXCLUSIVE, 0,
                             stg.ReleaseAndGetAddressOf()),
            STG_E_INVALIDFLAG);
  EXPECT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             stg.ReleaseAndGetAddressOf()),
            STG_E_INVALIDNAME);
  // Creating below a missing folder reports the path, unlike opening below one, which gives
  // STG_E_FILENOTFOUND in the table of the earlier test.
  EXPECT_EQ(StgCreateDocfile(Path("no/such/folder.grf").c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             stg.ReleaseAndGetAddressOf()),
            STG_E_PATHNOTFOUND);

  ASSERT_EQ(StgCreateDocfile(Path("n.grf").c_str(),
                             STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                             0, stg.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IStream> s;
  // 32 units, one more than kMaxNameLength.
  const std::u16string tooLong(32, u'a');
  // 0xD800 is the first half of a surrogate pair, and u'b' cannot be its second half.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  for (const char16_t* bad : {u"", u"a/b", u"a\\b", u"a:b", u"a!b", tooLong.c_str(), lone}) {
    EXPECT_EQ(stg->CreateStream(bad, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                s.ReleaseAndGetAddressOf()),
              STG_E_INVALIDNAME);
  }
  EXPECT_EQ(stg->CreateStream(u"ok", STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_NONE, 0, 0,
                              s.ReleaseAndGetAddressOf()),
            STG_E_INVALIDFLAG)
      << "streams open exclusively";
  // Exactly 31 units, but 62 bytes in UTF-8, so a limit counted in bytes would refuse this name.
  const std::u16string longest(31, u'\x00E9');
  ASSERT_EQ(stg->CreateStream(longest.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                              0, s.ReleaseAndGetAddressOf()),
            S_OK);
  s = nullptr;
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  stg = nullptr;
  ASSERT_EQ(StgOpenStorage(Path("n.grf").c_str(), nullptr, kOpenRead, nullptr, 0,
                           stg.ReleaseAndGetAddressOf()),
            S_OK);
  // U+00C9 is the upper case of U+00E9, a pair that Upper can fold only through GLib.
  const std::u16string longestUpper(31, u'\x00C9');
  EXPECT_EQ(
      stg->OpenStream(longestUpper.c_str(), nullptr, kStreamRead, 0, s.ReleaseAndGetAddressOf()),
      S_OK)
      << "case is folded beyond ASCII too";
}

// Without STGM_TRANSACTED there is no Commit to wait for: the file exists from creation on, and
// releasing the last reference completes it.
TEST_F(StorageTest, DirectStorageIsWrittenWhenReleased) {
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgCreateDocfile(Path("d.grf").c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                         0, stg.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(StgIsStorageFile(Path("d.grf").c_str()), S_OK) << "direct: there at once";
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(u"S", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                s.ReleaseAndGetAddressOf()),
              S_OK);
    // The block ends here without a Commit. s is destroyed before stg, the reverse of their
    // declaration, so the storage is released last.
    ASSERT_EQ(s->Write("direct", 6, nullptr), S_OK);
  }
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(Path("d.grf").c_str(), nullptr, kOpenRead, nullptr, 0,
                           stg.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(stg->OpenStream(u"S", nullptr, kStreamRead, 0, s.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ReadAll(s.Get()), "direct");
}

// A compound file that another program wrote: an installer database made by msitools.
TEST_F(StorageTest, OpensAnInstallerDatabaseThatMsitoolsMade) {
  // The tool is optional on a test machine, so its absence skips the test instead of failing it.
  if (::access("/usr/bin/msibuild", X_OK) != 0) GTEST_SKIP() << "msibuild (msitools) is missing";
  fs::path msi = dir_ / "made by msibuild.msi";
  // The file name contains spaces, so the shell needs the single quotes around the path.
  std::string cmd =
      "/usr/bin/msibuild '" + msi.string() +
      "' -s 'A test database' 'mediaprobe' 1252 '{9C3E1F0A-5B7D-4E2C-8A61-3F0D2B4C6E18}'"
      " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_EQ(StgIsStorageFile(Utf8ToUtf16(msi.string()).c_str()), S_OK);
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(Utf8ToUtf16(msi.string()).c_str(), nullptr, kOpenRead, nullptr, 0,
                           stg.ReleaseAndGetAddressOf()),
            S_OK);
  // Every installer database carries the summary information property set.
  ComPtr<IStream> summary;
  // The name starts with the control character U+0005; the escape ends at the S, which is no
  // hexadecimal digit.
  ASSERT_EQ(stg->OpenStream(u"\x0005SummaryInformation", nullptr, kStreamRead, 0,
                            summary.ReleaseAndGetAddressOf()),
            S_OK);
  std::string bytes = ReadAll(summary.Get());
  // Stops the test here if the stream is too short, since the next checks index into bytes.
  ASSERT_GE(bytes.size(), 48u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFE) << "a property set's byte order mark";
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFF);
  STATSTG st{};
  // With STATFLAG_NONAME no name is allocated, so pwcsName stays null and there is nothing to
  // free.
  ASSERT_EQ(stg->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.type, STGTY_STORAGE);
  // The class comes from the root entry of the file, as read through libgsf into the node's clsid.
  EXPECT_EQ(GuidToString(st.clsid), "{000C1084-0000-0000-C000-000000000046}")
      << "the class of an installer package";
}

// Follows a single stream through reads, a write past the end and a cut, with the position carried
// over from step to step.
TEST(MemoryStream, ReadsWritesSeeksAndResizes) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream("abc", 3, s.ReleaseAndGetAddressOf()), S_OK);
  char buf[8] = {};
  ULONG got = 0;
  // Eight bytes are asked for and three exist: a short read is still S_OK, and only got tells the
  // difference.
  ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "abc");
  uint64_t pos = 0;
  // Position 5 lies beyond the three bytes. The seek itself is allowed, and the write that follows
  // makes the stream 6 bytes long, with zeros at 3 and 4.
  ASSERT_EQ(s->Seek(5, STREAM_SEEK_SET, &pos), S_OK);
  ASSERT_EQ(s->Write("Z", 1, nullptr), S_OK);  // past the end: the gap is zeros
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
  // The length is given because the text contains zeros, at which a plain literal would end.
  EXPECT_EQ(std::string(buf, got), std::string("abc\0\0Z", 6));
  // The last read left the position at 6, so after the cut to 2 bytes it lies past the end.
  ASSERT_EQ(s->SetSize(2), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize, 2u);
  EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(got, 0u) << "the position stays past the new end";
  // 2 - 7 = -5, a position before the start.
  EXPECT_EQ(s->Seek(-7, STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  // Null data is refused when the length says there should be four bytes.
  EXPECT_EQ(CreateMemoryStream(nullptr, 4, s.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

// libgsf is opened on first use; a machine without it gets a clear failure, not a crash.
TEST(LibgsfLoading, AMissingLibraryOrFunctionIsAnErrorWithItsReason) {
  std::string error;
  EXPECT_EQ(mp::gsf::LoadLibgsf("libmp-no-such-gsf.so.0", &error), nullptr);
  EXPECT_NE(error.find("libmp-no-such-gsf.so.0"), std::string::npos) << error;
  // Emptied so that the message of the first failure cannot satisfy the check on the second.
  error.clear();
  // The math library does load, so this reaches the later step, the lookup of the functions, and
  // the error has to name the one not found.
  EXPECT_EQ(mp::gsf::LoadLibgsf("libm.so.6", &error), nullptr);
  EXPECT_NE(error.find("lacks gsf_init"), std::string::npos) << error;
}

}  // namespace
