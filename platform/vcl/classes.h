// The component model: TObject, TPersistent with Assign/AssignTo and binary-property
// streaming through a small filer, TComponent with owner-based lifetime, and the palette
// registry that a package's Register fills. Single-threaded: a component and its owner are
// used from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/export.h"

// Root of the class tree: a virtual destructor and the class name.
class MP_API TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

// A growable byte stream for binary properties; reads past the end fail.
class MP_API TMemoryStream {
 public:
  void Write(const void* data, size_t size);
  // Reads exactly size bytes, or raises EReadError and reads nothing.
  void ReadBuffer(void* data, size_t size);
  size_t Size() const { return bytes_.size(); }
  size_t Position() const { return pos_; }
  void SetPosition(size_t p) { pos_ = p < bytes_.size() ? p : bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void SetBytes(std::vector<uint8_t> b) {
    bytes_ = std::move(b);
    pos_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

class TPersistent;

// The filer that DefineProperties talks to. A writer calls each property's write procedure
// (when hasData) and keeps the bytes under its name; a reader calls the read procedure of each
// property whose name it holds.
class MP_API TFiler {
 public:
  using StreamProc = std::function<void(TMemoryStream&)>;
  virtual ~TFiler() = default;
  virtual void DefineBinaryProperty(const std::string& name, const StreamProc& readData,
                                    const StreamProc& writeData, bool hasData) = 0;
  // The object that the one being written descends from (or null): properties equal to the
  // ancestor's need not be written.
  const TPersistent* Ancestor() const { return ancestor_; }
  void SetAncestor(const TPersistent* a) { ancestor_ = a; }

 private:
  const TPersistent* ancestor_ = nullptr;
};

// Base of objects that can copy and stream their state.
class MP_API TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  // Copies the state of source into this object; the base asks source to AssignTo this and
  // raises EConvertError when neither side knows how.
  virtual void Assign(const TPersistent* source);
  // Registers the binary properties this object streams.
  virtual void DefineProperties(TFiler& filer);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

// One named binary property, as written by WriteProperties.
struct TBinaryProperty {
  std::string name;
  std::vector<uint8_t> data;
};

// Writes an object's binary properties (ancestor may be null).
MP_API std::vector<TBinaryProperty> WriteProperties(TPersistent& object,
                                                    const TPersistent* ancestor = nullptr);
// Reads binary properties back into an object; names it does not define are ignored.
MP_API void ReadProperties(TPersistent& object, const std::vector<TBinaryProperty>& props);

// The binary form of a form file's property list, as the filer writes an object's properties
// into a form: per property its name (a length byte and at most 255 bytes), the value kind 10
// (binary), a 32-bit little-endian byte count and the bytes; a zero length byte ends the list.
MP_API void WritePropertyList(TPersistent& object, TMemoryStream& stream,
                              const TPersistent* ancestor = nullptr);
// Reads a property list from the stream's position into the object. A list cut short, a count
// beyond the bytes that are left or a value that is not binary raises EReadError before any
// property reaches the object; errors raised by the object's own readers pass through.
MP_API void ReadPropertyList(TPersistent& object, TMemoryStream& stream);

// A component: named, and owned by another component (or by nobody). An owner destroys the
// components it owns, the last one first, when it is destroyed; a component destroyed on its
// own leaves its owner's list.
class MP_API TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string ClassName() const override { return "TComponent"; }
  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at index; EListError outside the list.
  TComponent* Components(int index) const;
  // Destroys every owned component, the last first.
  void DestroyComponents();

 private:
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
};

// A component class as the palette knows it: its name and how to make one.
struct TComponentClass {
  std::string name;
  std::function<TComponent*(TComponent* owner)> create;
};

template <class T>
TComponentClass ComponentClassOf() {
  return {T::StaticClassName(), [](TComponent* owner) -> TComponent* { return new T(owner); }};
}

// Adds classes to a palette page (a host that loads a package sees them there).
MP_API void RegisterComponents(const std::string& page,
                               const std::vector<TComponentClass>& classes);

struct TPaletteEntry {
  std::string page;
  TComponentClass cls;
};
// Everything registered so far, in registration order.
MP_API std::vector<TPaletteEntry> PaletteEntries();
// Empties the palette (a host unloading packages).
MP_API void ClearPalette();

// The palette for hosts that load libmediaprobe.so with dlopen and look symbols up by name.
extern "C" {
MP_API int PaletteCount();
// Page and class name of entry i (0-based); null outside the palette.
MP_API const char* PalettePage(int i);
MP_API const char* PaletteClassName(int i);
}
