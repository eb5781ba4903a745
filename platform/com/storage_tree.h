// The tree of a compound file as the storage objects see it: storages and streams by name, a
// stream's bytes in memory or still in the opened file (shared between trees until one writes),
// read from and written to a file through libgsf. Private to platform/com; a tree is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/libgsf.h"
#include "platform/com/objidl.h"
#include "platform/com/storage_names.h"

namespace mp::storage {

// Deeper nesting than this only comes from a damaged directory.
constexpr int kMaxDepth = 64;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The loaded libgsf. Set before any tree is read or written: Open and Create answer
// STG_E_INVALIDFUNCTION without it, and nothing else reaches libgsf before them.
extern const mp::gsf::Api* gsf;
bool LoadLibgsf();

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) gsf->g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { gsf->g_error_free(e); }
};

// Whether the root entry of the compound file open on fd names a sibling, which libgsf would
// read as an entry that nothing frees.
bool RootHasSiblings(int fd);

// The opened file that unchanged streams are read from; kept while any of them needs it.
struct OpenedFile {
  GPtr<GsfInfile> root;
};

// A stream's bytes: in memory, or still in the opened file. Shared between the committed and
// the working tree until one of them writes (copy on write).
struct Content {
  std::vector<uint8_t> bytes;
  std::shared_ptr<OpenedFile> file;  // set while the bytes are still in the file
  GPtr<GsfInput> input;
  uint64_t size = 0;

  HRESULT ReadAt(uint64_t pos, void* buf, ULONG cb, ULONG* got);
  // A copy in memory, for a stream about to change. Reads in steps, so that a damaged size
  // never allocates more than the file gives.
  HRESULT Materialize(std::shared_ptr<Content>* out) const;
};

struct Node {
  std::u16string name;
  bool storage = false;
  CLSID clsid = GUID_NULL;
  std::shared_ptr<Content> content;             // a stream's
  std::vector<std::shared_ptr<Node>> children;  // a storage's

  std::shared_ptr<Node> Child(std::u16string_view n) const {
    for (const auto& c : children)
      if (SameName(c->name, n)) return c;
    return nullptr;
  }
};

// A second tree of the same shape that shares the streams' contents.
std::shared_ptr<Node> CopyTree(const Node& from);

// Reads the tree below dir into node; the streams keep reading from file.
HRESULT ReadTree(GsfInfile* dir, const std::shared_ptr<OpenedFile>& file, Node* node, int depth);

// Writes node's children (and its class id) into dir.
bool WriteTree(GsfOutfile* dir, const Node& node);

}  // namespace mp::storage
