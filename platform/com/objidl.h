// The object system's own interfaces: monikers, the running object table, property bags,
// streams, storages and persistence. Declarations only; platform/com implements the running
// object table and item monikers, the back ends implement the rest.
#pragma once

#include <string>

#include "platform/com/unknown.h"

struct IMoniker;
struct IStream;
struct IStorage;

// Bind context; we pass none (nullptr) everywhere, as the callers in this kit do.
struct IBindCtx : IUnknown {
  static constexpr GUID kIid = MakeGuid("{0000000E-0000-0000-C000-000000000046}");
};

struct IEnumMoniker : IUnknown {
  static constexpr GUID kIid = MakeGuid("{00000102-0000-0000-C000-000000000046}");
  // Hands out up to celt monikers; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG celt, IMoniker** out, ULONG* fetched) = 0;
  // Skips celt entries; S_FALSE when fewer were left.
  virtual HRESULT Skip(ULONG celt) = 0;
  // Back to the first entry.
  virtual HRESULT Reset() = 0;
  // A second enumerator at the same place.
  virtual HRESULT Clone(IEnumMoniker** out) = 0;
};

struct IMoniker : IUnknown {
  static constexpr GUID kIid = MakeGuid("{0000000F-0000-0000-C000-000000000046}");
  // Makes or finds the object that the moniker names and answers riid on it.
  virtual HRESULT BindToObject(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  // Answers the object's storage (for device monikers: an IPropertyBag).
  virtual HRESULT BindToStorage(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  // The display name, in task-allocator memory that the caller frees.
  virtual HRESULT GetDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR* name) = 0;
  // S_OK when other names the same thing, else S_FALSE.
  virtual HRESULT IsEqual(IMoniker* other) = 0;
};

// The running object table: objects registered under a moniker for outside viewers.
struct IRunningObjectTable : IUnknown {
  static constexpr GUID kIid = MakeGuid("{00000010-0000-0000-C000-000000000046}");
  // Registers obj under name; the cookie names the entry for Revoke. Flags 0 keep only a weak
  // reference; ROTFLAGS_REGISTRATIONKEEPSALIVE keeps the object alive until Revoke.
  virtual HRESULT Register(DWORD flags, IUnknown* obj, IMoniker* name, DWORD* cookie) = 0;
  // Removes an entry; E_INVALIDARG for a cookie that names none.
  virtual HRESULT Revoke(DWORD cookie) = 0;
  // S_OK when an entry of that name exists and its object lives, else S_FALSE.
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  // The object registered under name, or MK_E_UNAVAILABLE.
  virtual HRESULT GetObject(IMoniker* name, IUnknown** out) = 0;
  // An enumerator over the names of the live entries, in registration order.
  virtual HRESULT EnumRunning(IEnumMoniker** out) = 0;
};
inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

// VARIANT, reduced to what property bags hand out: text, 32-bit integers and GUID text.
enum VARTYPE : uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_UI4 = 19 };
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  int32_t lVal = 0;
  std::u16string bstrVal;
};

struct IErrorLog : IUnknown {
  static constexpr GUID kIid = MakeGuid("{3127CA40-446E-11CE-8135-00AA004BB851}");
};

struct IPropertyBag : IUnknown {
  static constexpr GUID kIid = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
  // Reads the named property into var; E_INVALIDARG (or a failure) when it is absent.
  virtual HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog* log) = 0;
  // Writes the named property.
  virtual HRESULT Write(LPCOLESTR name, VARIANT* var) = 0;
};

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// 100-nanosecond intervals since 1 January 1601 (UTC), split in two 32-bit halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };

// What Stat answers about a stream or a storage. pwcsName is task-allocator memory that the
// caller frees (null with STATFLAG_NONAME).
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;  // STGTY_*
  uint64_t cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct IStream : IUnknown {
  static constexpr GUID kIid = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
  // Reads up to cb bytes; *read tells how many came (S_OK even when fewer).
  virtual HRESULT Read(void* buf, ULONG cb, ULONG* read) = 0;
  // Writes cb bytes; *written tells how many went.
  virtual HRESULT Write(const void* buf, ULONG cb, ULONG* written) = 0;
  // Moves the position; *pos receives the new one.
  virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* pos) = 0;
  // Makes the stream size bytes long (zeros when it grows); the position stays.
  virtual HRESULT SetSize(uint64_t size) = 0;
  // Makes changes durable (transacted streams).
  virtual HRESULT Commit(DWORD flags) = 0;
  // Name, size and mode of the stream.
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

// Storage modes (the STGM_ flags that the kit passes).
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_WRITE = 0x1;
inline constexpr DWORD STGM_READWRITE = 0x2;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_CREATE = 0x1000;
inline constexpr DWORD STGM_TRANSACTED = 0x10000;
inline constexpr DWORD STGC_DEFAULT = 0;

struct IStorage : IUnknown {
  static constexpr GUID kIid = MakeGuid("{0000000B-0000-0000-C000-000000000046}");
  // Creates a stream of that name in this storage; STGM_CREATE replaces one that exists.
  virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD r1, DWORD r2, IStream** out) = 0;
  // Opens a stream of that name; STG_E_FILENOTFOUND when there is none.
  virtual HRESULT OpenStream(LPCOLESTR name, void* r1, DWORD mode, DWORD r2, IStream** out) = 0;
  // Makes the changes durable: for a transacted file, writes it and renames it into place.
  virtual HRESULT Commit(DWORD flags) = 0;
  // Drops every change since the last Commit; streams opened before answer STG_E_REVERTED.
  virtual HRESULT Revert() = 0;
  // Name, class and mode of the storage.
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};
struct IPersist : IUnknown {
  static constexpr GUID kIid = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
  // The class of the object, for a later CoCreateInstance.
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IPersistStream : IPersist {
  static constexpr GUID kIid = MakeGuid("{00000109-0000-0000-C000-000000000046}");
  // S_OK when the object changed since its last save, else S_FALSE.
  virtual HRESULT IsDirty() = 0;
  // Restores the object from the stream.
  virtual HRESULT Load(IStream* stm) = 0;
  // Writes the object to the stream.
  virtual HRESULT Save(IStream* stm, BOOL clearDirty) = 0;
};

inline constexpr ::IID IID_IMoniker = IMoniker::kIid;
inline constexpr ::IID IID_IEnumMoniker = IEnumMoniker::kIid;
inline constexpr ::IID IID_IRunningObjectTable = IRunningObjectTable::kIid;
inline constexpr ::IID IID_IPropertyBag = IPropertyBag::kIid;
inline constexpr ::IID IID_IStream = IStream::kIid;
inline constexpr ::IID IID_IStorage = IStorage::kIid;
inline constexpr ::IID IID_IPersist = IPersist::kIid;
inline constexpr ::IID IID_IPersistStream = IPersistStream::kIid;

// The process's running object table (one per process). reserved must be 0.
MP_API HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** out);
// An item moniker; its display name is delimiter followed by item.
MP_API HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** out);

// UTF-8 <-> UTF-16 for names handed to and taken from the object system. Lossless for bytes:
// each byte that is not part of well-formed UTF-8 maps to U+DC80..U+DCFF and back, so that
// Utf16ToUtf8(Utf8ToUtf16(s)) == s for every s (file names on Linux are bytes).
MP_API std::u16string Utf8ToUtf16(std::string_view s);
MP_API std::string Utf16ToUtf8(std::u16string_view s);
// Copies text into task-allocator memory, zero-terminated (for out-parameter names).
MP_API LPOLESTR CoTaskMemDupString(std::u16string_view s);
