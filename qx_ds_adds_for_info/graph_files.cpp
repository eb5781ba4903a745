/*
 * Publishes a graph in the running object table, stores it in a compound file and reads plain
 * files into memory. Save and load both go from a storage to its one named stream and on to the
 * graph's IPersistStream, which alone knows the format of the bytes. Each step returns its failure
 * at once, and the ComPtr locals release what was opened.
 */
#include "qx_ds_adds_for_info/graph_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/com/storage.h"

std::string RotItemName(uint64_t address, uint32_t pid, int pointerDigits) {
  char buf[64];
  // At 16 digits the text needs at most 12 + 16 + 5 + 8 characters and the terminator, 42 of the
  // 64 bytes.
  std::snprintf(buf, sizeof buf, "FilterGraph %0*llX pid %X", pointerDigits,
                static_cast<unsigned long long>(address), pid);
  return buf;
}

HRESULT AddGraphToRot(IFilterGraph* graph, DWORD* registration) {
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  std::string item =
      RotItemName(reinterpret_cast<uintptr_t>(graph), static_cast<uint32_t>(getpid()));
  ComPtr<IMoniker> moniker;
  hr = CreateItemMoniker(u"!", Utf8ToUtf16(item).c_str(), moniker.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Flags of 0 ask for a weak registration, without ROTFLAGS_REGISTRATIONKEEPSALIVE.
  return rot->Register(0, graph, moniker.Get(), registration);
}

HRESULT RemoveGraphFromRot(DWORD registration) {
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return rot->Revoke(registration);
}

HRESULT QX_SaveGraphFile(IGraphBuilder* graph, const std::u16string& fileName) {
  if (!graph) return E_POINTER;
  ComPtr<IGraphBuilder> hold(graph);
  ComPtr<IStorage> storage;
  HRESULT hr = StgCreateDocfile(
      fileName.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
      storage.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = storage->CreateStream(kGraphStreamName, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                             0, stream.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  hr = hold.As(&persist);
  if (FAILED(hr)) return hr;
  hr = persist->Save(stream.Get(), /*clearDirty=*/1);
  if (FAILED(hr)) return hr;
  // The storage is transacted, so nothing written above takes effect before this commit; the early
  // returns drop it.
  return storage->Commit(STGC_DEFAULT);
}

HRESULT QX_LoadGraphFile(IGraphBuilder* graph, const std::u16string& fileName) {
  if (!graph) return E_POINTER;
  ComPtr<IGraphBuilder> hold(graph);
  // A file of another format answers S_FALSE, a success code, so the test is against S_OK.
  if (StgIsStorageFile(fileName.c_str()) != S_OK) return E_FAIL;
  ComPtr<IStorage> storage;
  HRESULT hr =
      StgOpenStorage(fileName.c_str(), nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE,
                     nullptr, 0, storage.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  hr = hold.As(&persist);
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = storage->OpenStream(kGraphStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                           stream.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return persist->Load(stream.Get());
}

bool LoadWMProfileFromFile(const std::string& fileName, TMemoryStream* stream) {
  if (!stream) return false;
  // Not blocking on open, so that a FIFO cannot hang the caller; only a regular file is read.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  try {
    struct stat st {};
    // Asking the open descriptor, not the name, ties the answer to the very file that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      std::vector<uint8_t> bytes;
      // Only a size hint: the loop reads until read returns 0, so a file that grows meanwhile
      // still fits.
      bytes.reserve(static_cast<size_t>(st.st_size));
      uint8_t chunk[64 * 1024];
      for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
          ok = true;
          break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
      }
      // The stream is touched only after the end was reached, which keeps its old contents on a
      // read error.
      if (ok) stream->SetBytes(std::move(bytes));
    }
  } catch (...) {
    // Running out of memory ends here as a plain false, and the descriptor is still closed below.
    ok = false;
  }
  ::close(fd);
  return ok;
}
