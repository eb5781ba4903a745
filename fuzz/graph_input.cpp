/*
 * Writes the input bytes to a temporary file, loads them as a filter graph, then opens the same
 * file as a transacted storage, changes it, commits and opens it again. A second entry point sets
 * the bytes as a media type's data property and checks that writing and rereading gives an equal
 * record. Broken expectations end in abort(), while failed opens and EReadError are ordinary
 * outcomes. The graph path and the one-time COM set-up are function-local statics kept between
 * calls.
 */
#include "fuzz/graph_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/storage.h"
#include "platform/vcl/exceptions.h"
#include "qx_ds_adds_for_info/graph_files.h"
#include "qx_ds_adds_for_info/media_type.h"

namespace mp {

namespace {

// The process id in the folder name keeps fuzzers that run side by side off each other's input.
const std::string& GraphPath() {
  static const std::string path = [] {
    auto d = std::filesystem::temp_directory_path() / ("mp-fuzz-graph-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return (d / "input.grf").string();
  }();
  return path;
}

void Ready() {
  static const bool ready = [] {
    CoInitialize(nullptr);
    RegisterBuiltinClasses();
    return true;
  }();
  (void)ready;
}

}  // namespace

void GraphFileInput(const uint8_t* data, size_t size) {
  Ready();
  const std::string& path = GraphPath();
  // Mode wb truncates, so a shorter input keeps no tail of the one before.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return;
  }
  const std::u16string name = Utf8ToUtf16(path);
  {
    // The enclosing block releases the graph before the file is opened below in exclusive mode.
    ComPtr<IGraphBuilder> graph;
    if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf()))))
      QX_LoadGraphFile(graph.Get(), name);
  }
  // Every stream read whole, then the file rewritten with one stream more: the writer copies
  // what it could not read as well as what it could.
  ComPtr<IStorage> storage;
  if (StgOpenStorage(name.c_str(), nullptr,
                     STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     storage.ReleaseAndGetAddressOf()) == S_OK) {
    ComPtr<IStream> stream;
    if (storage->OpenStream(kGraphStreamName, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                            stream.ReleaseAndGetAddressOf()) == S_OK) {
      char buf[4096];
      ULONG got = 0;
      while (stream->Read(buf, sizeof buf, &got) == S_OK && got > 0) {
      }
      // Reading moved the seek pointer, so after a full read this byte lands past the old end and
      // grows the stream.
      stream->Write("x", 1, nullptr);
      stream = nullptr;
    }
    if (storage->CreateStream(u"Added", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                              stream.ReleaseAndGetAddressOf()) == S_OK) {
      stream->Write("added", 5, nullptr);
      stream = nullptr;
    }
    // A file that opened and was committed must open again.
    if (storage->Commit(STGC_DEFAULT) == S_OK) {
      // The exclusive open has to end before the second open can share the file.
      storage = nullptr;
      ComPtr<IStorage> again;
      if (StgOpenStorage(name.c_str(), nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE,
                         nullptr, 0, again.ReleaseAndGetAddressOf()) != S_OK)
        std::abort();
    }
  }
  std::remove(path.c_str());
}

void MediaTypeDataInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  TQXMediaType mt;
  try {
    ReadProperties(mt, {{"data", bytes}});
    // What was read writes back and reads again to the same record.
    TQXMediaType again;
    ReadProperties(again, WriteProperties(mt));
    if (!again.Equal(&mt) || again.GetSampleSize() != mt.GetSampleSize()) std::abort();
    (void)again.MatchesPartial(&mt);
  } catch (const EReadError&) {
    if (mt.IsValid() || mt.FormatLength() != 0) std::abort();  // a failed read leaves it empty
  }
  TMemoryStream form;
  form.SetBytes(std::move(bytes));
  try {
    // mt still holds the outcome of the first read, so the list is read over a filled or an
    // emptied record.
    ReadPropertyList(mt, form);
  } catch (const EReadError&) {
  }
}

}  // namespace mp
