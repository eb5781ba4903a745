/*
 * Moves named blocks of bytes between objects and a stream, ties component lifetimes to owners and
 * keeps one process-wide palette. An object describes its properties once, in DefineProperties,
 * and the filer passed in decides whether they are saved or restored. WritePropertyList and
 * ReadPropertyList add the byte layout on top of WriteProperties and ReadProperties. Components
 * hold links in both directions, the owner's list and the child's owner_, which InsertComponent
 * and RemoveComponent change together.
 */
#include "platform/vcl/classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/vcl/exceptions.h"

void TMemoryStream::Write(const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  // Grows only when the write passes the end; a write in the middle overwrites and keeps the tail.
  if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
  if (size) std::memcpy(bytes_.data() + pos_, p, size);
  pos_ += size;
}

void TMemoryStream::ReadBuffer(void* data, size_t size) {
  // The subtraction cannot wrap, because pos_ never exceeds the size; pos_ + size could overflow
  // for a huge request.
  if (size > bytes_.size() - pos_) throw EReadError("Stream read error");
  if (size) std::memcpy(data, bytes_.data() + pos_, size);
  pos_ += size;
}

void TPersistent::Assign(const TPersistent* source) {
  if (source) {
    // The source gets the second try, since it may know how to copy itself into this class; the
    // base AssignTo raises.
    source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest->ClassName());
}

void TPersistent::DefineProperties(TFiler&) {}

namespace {

class Writer final : public TFiler {
 public:
  std::vector<TBinaryProperty> props;
  void DefineBinaryProperty(const std::string& name, const StreamProc&, const StreamProc& writeData,
                            bool hasData) override {
    // Without data nothing is recorded, so the name is absent from the result rather than present
    // with no bytes.
    if (!hasData || !writeData) return;
    TMemoryStream s;
    writeData(s);
    props.push_back({name, s.Bytes()});
  }
};

class Reader final : public TFiler {
 public:
  explicit Reader(const std::vector<TBinaryProperty>& p) : props_(p) {}
  void DefineBinaryProperty(const std::string& name, const StreamProc& readData, const StreamProc&,
                            bool) override {
    if (!readData) return;
    for (const auto& p : props_) {
      if (p.name != name) continue;
      TMemoryStream s;
      // SetBytes takes a copy and rewinds it, so the read procedure starts at byte 0 and cannot
      // alter the stored property.
      s.SetBytes(p.data);
      readData(s);
    }
  }

 private:
  // Held by reference: the list must outlive the reader.
  const std::vector<TBinaryProperty>& props_;
};

}  // namespace

std::vector<TBinaryProperty> WriteProperties(TPersistent& object, const TPersistent* ancestor) {
  Writer w;
  w.SetAncestor(ancestor);
  object.DefineProperties(w);
  return std::move(w.props);
}

void ReadProperties(TPersistent& object, const std::vector<TBinaryProperty>& props) {
  Reader r(props);
  object.DefineProperties(r);
}

namespace {
// The value kinds of a form file that this filer knows.
constexpr uint8_t kValueNull = 0;
constexpr uint8_t kValueBinary = 10;
}  // namespace

void WritePropertyList(TPersistent& object, TMemoryStream& stream, const TPersistent* ancestor) {
  for (const TBinaryProperty& p : WriteProperties(object, ancestor)) {
    // An empty name would write a zero length byte, which a reader takes for the end of the list.
    if (p.name.empty() || p.name.size() > 255)
      throw EStreamError("Property name \"" + p.name + "\" does not fit a form file");
    if (p.data.size() > UINT32_MAX) throw EStreamError("Property " + p.name + " is too large");
    const uint8_t nameLength = static_cast<uint8_t>(p.name.size());
    stream.Write(&nameLength, 1);
    stream.Write(p.name.data(), p.name.size());
    stream.Write(&kValueBinary, 1);
    const uint32_t size = static_cast<uint32_t>(p.data.size());
    // Lowest byte first on any host: a size of 300 becomes 44, 1, 0, 0.
    const uint8_t le[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    stream.Write(le, 4);
    if (size) stream.Write(p.data.data(), size);
  }
  stream.Write(&kValueNull, 1);
}

void ReadPropertyList(TPersistent& object, TMemoryStream& stream) {
  // Properties are collected here and handed over after the terminator, so a damaged list leaves
  // the object untouched.
  std::vector<TBinaryProperty> props;
  for (;;) {
    uint8_t nameLength = 0;
    stream.ReadBuffer(&nameLength, 1);
    if (nameLength == 0) break;
    TBinaryProperty p;
    p.name.resize(nameLength);
    stream.ReadBuffer(p.name.data(), nameLength);
    uint8_t kind = 0;
    stream.ReadBuffer(&kind, 1);
    if (kind != kValueBinary) throw EReadError("Invalid binary value");
    uint8_t le[4];
    stream.ReadBuffer(le, 4);
    const uint32_t size =
        le[0] | (le[1] << 8) | (le[2] << 16) | (static_cast<uint32_t>(le[3]) << 24);
    // The count comes from the file: it must fit in what is left before anything is allocated.
    if (size > stream.Size() - stream.Position()) throw EReadError("Stream read error");
    p.data.resize(size);
    if (size) stream.ReadBuffer(p.data.data(), size);
    props.push_back(std::move(p));
  }
  ReadProperties(object, props);
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Owned components go first, while this one's list still exists; then it leaves its own owner's
  // list.
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) RaiseListIndexError(index);
  return components_[static_cast<size_t>(index)];
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // Unlinking before the delete clears owner_, so the child's destructor does not call back into
    // this list. The loop looks at the list afresh each time, as a destructor may have removed
    // siblings.
    RemoveComponent(last);
    delete last;
  }
}

void TComponent::InsertComponent(TComponent* c) {
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
  c->owner_ = nullptr;
}

namespace {
std::vector<TPaletteEntry>& Palette() {
  // Built on first use, so registration during static initialisation finds a constructed list.
  static std::vector<TPaletteEntry> p;
  return p;
}
}  // namespace

void RegisterComponents(const std::string& page, const std::vector<TComponentClass>& classes) {
  for (const auto& c : classes) Palette().push_back({page, c});
}

std::vector<TPaletteEntry> PaletteEntries() {
  return Palette();
}

void ClearPalette() {
  Palette().clear();
}

int PaletteCount() {
  return static_cast<int>(Palette().size());
}

const char* PalettePage(int i) {
  if (i < 0 || i >= PaletteCount()) return nullptr;
  // The pointer refers to the palette's own string; do not keep it across RegisterComponents or
  // ClearPalette.
  return Palette()[static_cast<size_t>(i)].page.c_str();
}

const char* PaletteClassName(int i) {
  if (i < 0 || i >= PaletteCount()) return nullptr;
  return Palette()[static_cast<size_t>(i)].cls.name.c_str();
}
