#include "platform/com/storage_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/com/com.h"
#include "platform/com/storage_common.h"
#include "platform/com/storage_names.h"

namespace mp::storage {

const mp::gsf::Api* gsf = nullptr;

bool LoadLibgsf() {
  static const mp::gsf::Api* const loaded = [] { return gsf = mp::gsf::Libgsf(); }();
  return loaded != nullptr;
}

// Whether the root entry of the compound file open on fd names a sibling. The format allows
// none (the root stands alone at the top of the tree), and libgsf reads such a sibling as an
// entry without a parent that nothing frees, with every entry below it. What cannot be read
// here is left to libgsf to judge.
bool RootHasSiblings(int fd) {
  unsigned char header[512];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  const unsigned shift = header[0x1E] | (header[0x1F] << 8);
  if (shift < 7 || shift > 20) return false;
  const uint32_t firstDirectorySector =
      header[0x30] | (header[0x31] << 8) | (header[0x32] << 16) | (uint32_t{header[0x33]} << 24);
  // Sector numbers from 0xFFFFFFFA on are markers, not places.
  if (firstDirectorySector >= 0xFFFFFFFAu) return false;
  unsigned char root[128];
  const off_t at = static_cast<off_t>((uint64_t{firstDirectorySector} + 1) << shift);
  if (::pread(fd, root, sizeof root, at) != static_cast<ssize_t>(sizeof root)) return false;
  for (size_t field : {0x44, 0x48}) {
    const uint32_t id = root[field] | (root[field + 1] << 8) | (root[field + 2] << 16) |
                        (uint32_t{root[field + 3]} << 24);
    // libgsf skips a marker and the root itself.
    if (id != 0 && id < 0xFFFFFFFAu) return true;
  }
  return false;
}

HRESULT Content::ReadAt(uint64_t pos, void* buf, ULONG cb, ULONG* got) {
  *got = 0;
  if (pos >= size || cb == 0) return S_OK;
  size_t n = static_cast<size_t>(std::min<uint64_t>(cb, size - pos));
  if (!input) {
    std::memcpy(buf, bytes.data() + pos, n);
  } else {
    // gsf_input_seek answers TRUE on failure.
    if (gsf->gsf_input_seek(input.get(), static_cast<gsf_off_t>(pos), G_SEEK_SET) ||
        !gsf->gsf_input_read(input.get(), n, static_cast<guint8*>(buf)))
      return STG_E_READFAULT;
  }
  *got = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT Content::Materialize(std::shared_ptr<Content>* out) const {
  auto copy = std::make_shared<Content>();
  if (!input) {
    copy->bytes = bytes;
  } else {
    uint8_t chunk[64 * 1024];
    for (uint64_t pos = 0; pos < size;) {
      ULONG got = 0;
      HRESULT hr = const_cast<Content*>(this)->ReadAt(pos, chunk, sizeof chunk, &got);
      if (FAILED(hr)) return hr;
      if (got == 0) return STG_E_READFAULT;
      copy->bytes.insert(copy->bytes.end(), chunk, chunk + got);
      pos += got;
    }
  }
  copy->size = copy->bytes.size();
  *out = std::move(copy);
  return S_OK;
}

std::shared_ptr<Node> CopyTree(const Node& from) {
  auto n = std::make_shared<Node>();
  n->name = from.name;
  n->storage = from.storage;
  n->clsid = from.clsid;
  n->content = from.content;
  for (const auto& c : from.children) n->children.push_back(CopyTree(*c));
  return n;
}

HRESULT ReadTree(GsfInfile* dir, const std::shared_ptr<OpenedFile>& file, Node* node, int depth) {
  if (depth > kMaxDepth) return STG_E_DOCFILECORRUPT;
  guint8 clsid[16];
  if (gsf->IsA(dir, gsf->gsf_infile_msole_get_type()) &&
      gsf->gsf_infile_msole_get_class_id(reinterpret_cast<GsfInfileMSOle*>(dir), clsid))
    std::memcpy(&node->clsid, clsid, 16);
  int count = gsf->gsf_infile_num_children(dir);
  for (int i = 0; i < count; ++i) {
    const char* name = gsf->gsf_infile_name_by_index(dir, i);
    // gsf_infile_child_by_index prints a GLib warning of no domain for a damaged child; the
    // class's own method answers the same without a word.
    GError* raw = nullptr;
    auto* dirClass =
        reinterpret_cast<GsfInfileClass*>(reinterpret_cast<GTypeInstance*>(dir)->g_class);
    GPtr<GsfInput> child(dirClass->child_by_index(dir, i, &raw));
    if (raw) gsf->g_error_free(raw);
    if (!name || !child) return STG_E_DOCFILECORRUPT;
    auto n = std::make_shared<Node>();
    n->name = Utf8ToUtf16(name);
    // A damaged directory may name one element twice; the first one counts.
    if (node->Child(n->name)) continue;
    auto* childDir = reinterpret_cast<GsfInfile*>(child.get());
    if (gsf->IsA(child.get(), gsf->gsf_infile_get_type()) &&
        gsf->gsf_infile_num_children(childDir) >= 0) {
      n->storage = true;
      HRESULT hr = ReadTree(childDir, file, n.get(), depth + 1);
      if (FAILED(hr)) return hr;
    } else {
      gsf_off_t size = gsf->gsf_input_size(child.get());
      if (size < 0 || static_cast<uint64_t>(size) > kMaxStreamSize) return STG_E_DOCFILECORRUPT;
      auto c = std::make_shared<Content>();
      c->file = file;
      c->size = static_cast<uint64_t>(size);
      c->input = std::move(child);
      n->content = std::move(c);
    }
    node->children.push_back(std::move(n));
  }
  return S_OK;
}

bool WriteTree(GsfOutfile* dir, const Node& node) {
  if (node.clsid != GUID_NULL && gsf->IsA(dir, gsf->gsf_outfile_msole_get_type())) {
    guint8 clsid[16];
    std::memcpy(clsid, &node.clsid, 16);
    gsf->gsf_outfile_msole_set_class_id(reinterpret_cast<GsfOutfileMSOle*>(dir), clsid);
  }
  for (const auto& c : node.children) {
    GPtr<GsfOutput> out(gsf->gsf_outfile_new_child(dir, Utf16ToUtf8(c->name).c_str(), c->storage));
    if (!out) return false;
    bool ok = true;
    if (c->storage) {
      ok = WriteTree(reinterpret_cast<GsfOutfile*>(out.get()), *c);
    } else {
      uint8_t chunk[64 * 1024];
      for (uint64_t pos = 0; ok && pos < c->content->size;) {
        ULONG got = 0;
        ok = SUCCEEDED(c->content->ReadAt(pos, chunk, sizeof chunk, &got)) && got > 0 &&
             gsf->gsf_output_write(out.get(), got, chunk);
        pos += got;
      }
    }
    if (!gsf->gsf_output_close(out.get())) ok = false;
    if (!ok) return false;
  }
  return true;
}

}  // namespace mp::storage
