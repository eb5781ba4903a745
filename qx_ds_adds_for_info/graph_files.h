// Graph utilities: registering a graph in the running object table for outside graph viewers,
// saving a graph to a graph file (a compound file with one stream "ActiveMovieGraph") and
// loading it back, reading a profile file into memory, and the module's small public types.
// The functions hand back the framework's HRESULT and never raise. One thread at a time, the
// graph's; the object system must be initialised on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/dshow.h"
#include "platform/export.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/lists.h"

// The interfaces that the module declares with their published values (IID_IPropertyBag,
// IID_ISpecifyPropertyPages, IID_IPersistStream) are the framework's constants of
// platform/com/objidl.h and platform/dshow/guids.h.

enum QX_StreamType : uint8_t { QX_ST_Audio = 0, QX_ST_Video = 1, QX_ST_Any = 2 };

// Crossbar pins as an application may describe them; the module itself does not use them.
class MP_API QX_CrossBarOutputPin : public TObject {
 public:
  std::string Name;
  int32_t Index = 0;
  int32_t Related = 0;
};

class MP_API QX_CrossBarInputPin : public TObject {
 public:
  std::string Name;
  // Objects the application files under this pin; the pin owns them.
  std::unique_ptr<TObjectList<TObject>> Items = std::make_unique<TObjectList<TObject>>();
  int32_t Index = 0;
};

// The name of the stream that holds the graph in a graph file.
inline constexpr char16_t kGraphStreamName[] = u"ActiveMovieGraph";

// Registers graph in the running object table under "!FilterGraph <address> pid <pid>", weakly
// (it does not keep the graph alive). The registration number goes to *registration, which is
// left alone when the table or the moniker cannot be had.
MP_API HRESULT AddGraphToRot(IFilterGraph* graph, DWORD* registration);
// Revokes a registration made by AddGraphToRot; the table's failure for an unknown number.
MP_API HRESULT RemoveGraphFromRot(DWORD registration);
// The item name "FilterGraph %p pid %x": the address in upper-case hexadecimal with
// pointerDigits digits (8 on a 32-bit build, 16 on a 64-bit one), the process id in upper-case
// hexadecimal without leading zeros.
MP_API std::string RotItemName(uint64_t address, uint32_t pid,
                               int pointerDigits = static_cast<int>(2 * sizeof(void*)));

// Saves the graph through its IPersistStream into a new graph file; a file of that name is
// replaced, and only once the whole graph is written.
MP_API HRESULT QX_SaveGraphFile(IGraphBuilder* graph, const std::u16string& fileName);
// Loads a graph file into the graph. E_FAIL, without opening it, for a file that is not a
// compound file or is missing; the storage's failure for a damaged one; STG_E_FILENOTFOUND
// for a compound file without the graph stream; else what the graph's Load answers.
MP_API HRESULT QX_LoadGraphFile(IGraphBuilder* graph, const std::u16string& fileName);

// Replaces the contents of stream with the whole file (a Windows Media profile, or any file):
// true then; false when no stream is given or the file cannot be read whole, which leaves the
// stream as it was.
MP_API bool LoadWMProfileFromFile(const std::string& fileName, TMemoryStream* stream);
