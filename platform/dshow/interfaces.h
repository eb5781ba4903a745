// The media framework's interfaces, reduced to the methods that this kit calls. Declarations
// only: backends/ implements them. Every method returns an HRESULT and never throws; out
// references are counted for the caller, who releases them.
#pragma once

#include "platform/dshow/dvd.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/records.h"

struct IPin;
struct IEnumPins;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IFilterGraph;
struct IGraphBuilder;

struct IMediaFilter : IPersist {
  static constexpr GUID kIid = IID_IMediaFilter;
  // Stops streaming.
  virtual HRESULT Stop() = 0;
  // Pauses: buffers are ready, nothing advances.
  virtual HRESULT Pause() = 0;
  // Runs from the given stream time.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // The filter's state, waiting at most timeoutMs for a transition to finish.
  virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
};

struct IBaseFilter : IMediaFilter {
  static constexpr GUID kIid = IID_IBaseFilter;
  // An enumerator over the filter's pins, in the filter's order.
  virtual HRESULT EnumPins(IEnumPins** out) = 0;
  // The pin whose id is id, or VFW_E_NOT_FOUND.
  virtual HRESULT FindPin(LPCOLESTR id, IPin** out) = 0;
  // The filter's name and graph (pGraph counted, or null outside a graph).
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // Told by the graph when the filter joins (graph set) or leaves (graph null) it.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCOLESTR name) = 0;
};

struct IPin : IUnknown {
  static constexpr GUID kIid = IID_IPin;
  // Connects this output pin to an input pin, with mt when given, else a type both accept.
  virtual HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) = 0;
  // Called on an input pin by the output pin that connects to it.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // Drops this side of a connection; S_FALSE when there was none.
  virtual HRESULT Disconnect() = 0;
  // The pin at the other end, or VFW_E_NOT_CONNECTED.
  virtual HRESULT ConnectedTo(IPin** out) = 0;
  // The type of the connection (a copy the caller frees), or VFW_E_NOT_CONNECTED.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  // Name, direction and owning filter (pFilter counted).
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  // Input or output.
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // The pin's id, in task-allocator memory.
  virtual HRESULT QueryId(LPOLESTR* id) = 0;
  // An enumerator over the types the pin prefers.
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** out) = 0;
};

struct IEnumFilters : IUnknown {
  static constexpr GUID kIid = IID_IEnumFilters;
  // Up to celt filters; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG celt, IBaseFilter** out, ULONG* fetched) = 0;
  // Skips celt filters; S_FALSE when fewer were left.
  virtual HRESULT Skip(ULONG celt) = 0;
  // Back to the first filter.
  virtual HRESULT Reset() = 0;
  // A second enumerator at the same place.
  virtual HRESULT Clone(IEnumFilters** out) = 0;
};

struct IEnumPins : IUnknown {
  static constexpr GUID kIid = IID_IEnumPins;
  // Up to celt pins; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG celt, IPin** out, ULONG* fetched) = 0;
  // Skips celt pins; S_FALSE when fewer were left.
  virtual HRESULT Skip(ULONG celt) = 0;
  // Back to the first pin.
  virtual HRESULT Reset() = 0;
  // A second enumerator at the same place.
  virtual HRESULT Clone(IEnumPins** out) = 0;
};

struct IEnumMediaTypes : IUnknown {
  static constexpr GUID kIid = IID_IEnumMediaTypes;
  // Up to celt types, each allocated with CoTaskMemAlloc (free with DeleteMediaType).
  virtual HRESULT Next(ULONG celt, AM_MEDIA_TYPE** out, ULONG* fetched) = 0;
  // Skips celt types; S_FALSE when fewer were left.
  virtual HRESULT Skip(ULONG celt) = 0;
  // Back to the first type.
  virtual HRESULT Reset() = 0;
  // A second enumerator at the same place.
  virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};

struct IFilterGraph : IUnknown {
  static constexpr GUID kIid = IID_IFilterGraph;
  // Adds a filter under a name (made unique, VFW_S_DUPLICATE_NAME, when taken).
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCOLESTR name) = 0;
  // Removes a filter, disconnecting its pins.
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  // An enumerator over the graph's filters.
  virtual HRESULT EnumFilters(IEnumFilters** out) = 0;
  // The filter of that name, or VFW_E_NOT_FOUND.
  virtual HRESULT FindFilterByName(LPCOLESTR name, IBaseFilter** out) = 0;
  // Connects two pins directly, with no filter between.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  // Disconnects one pin.
  virtual HRESULT Disconnect(IPin* pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr GUID kIid = IID_IGraphBuilder;
  // Connects two pins, adding decoders between them when needed.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Builds what an output pin needs to play, down to a renderer.
  virtual HRESULT Render(IPin* out) = 0;
  // Builds the graph that plays a file: S_OK, a VFW_S_ partial code or a failure.
  virtual HRESULT RenderFile(LPCOLESTR file, LPCOLESTR playList) = 0;
  // Adds the source filter for a file, without rendering it.
  virtual HRESULT AddSourceFilter(LPCOLESTR file, LPCOLESTR name, IBaseFilter** out) = 0;
};

using OAFilterState = int32_t;

struct IMediaControl : IUnknown {
  static constexpr GUID kIid = IID_IMediaControl;
  // Runs the graph.
  virtual HRESULT Run() = 0;
  // Pauses the graph.
  virtual HRESULT Pause() = 0;
  // Stops the graph.
  virtual HRESULT Stop() = 0;
  // The graph's state, waiting at most timeoutMs.
  virtual HRESULT GetState(int32_t timeoutMs, OAFilterState* state) = 0;
};

struct IVideoWindow : IUnknown {
  static constexpr GUID kIid = IID_IVideoWindow;
  // Makes the video window a child of owner (0: a top-level window again).
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  // Shows (-1) or hides (0) the video window.
  virtual HRESULT put_Visible(int32_t visible) = 0;
};

struct IMediaDet : IUnknown {
  static constexpr GUID kIid = IID_IMediaDet;
  // Opens a media file and learns its streams; fails for a missing or unreadable file.
  virtual HRESULT put_Filename(LPCOLESTR name) = 0;
  // Number of streams in the file.
  virtual HRESULT get_OutputStreams(int32_t* count) = 0;
  // The stream that the get_Stream* calls refer to.
  virtual HRESULT get_CurrentStream(int32_t* index) = 0;
  // Selects a stream (0-based); E_INVALIDARG outside the range.
  virtual HRESULT put_CurrentStream(int32_t index) = 0;
  // Major type of the current stream.
  virtual HRESULT get_StreamType(GUID* major) = 0;
  // Media type of the current stream; the caller frees its contents (FreeMediaType).
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* mt) = 0;
  // Length of the current stream in seconds.
  virtual HRESULT get_StreamLength(double* seconds) = 0;
  // Frames per second of the current (video) stream.
  virtual HRESULT get_FrameRate(double* fps) = 0;
};

// What a Media Detector of this kit can say in words, beyond the framework's interface: the
// container format that its demuxer recognised, the codec of a stream as its decoder library
// names it, and why a file could not be opened. Texts are task-allocator memory (CoTaskMemFree).
struct IMediaDetDescription : IUnknown {
  static constexpr GUID kIid = IID_IMediaDetDescription;
  // The container format of the open file ("WebM", "Wave"); E_UNEXPECTED when none is open.
  virtual HRESULT get_ContainerName(LPOLESTR* name) = 0;
  // The codec of the current stream ("Opus"); S_FALSE and no text when its codec is unknown.
  virtual HRESULT get_StreamCodecName(LPOLESTR* name) = 0;
  // After put_Filename failed: why, in a user's words ("no data chunk"); E_UNEXPECTED else.
  virtual HRESULT get_OpenProblem(LPOLESTR* text) = 0;
};

struct ICreateDevEnum : IUnknown {
  static constexpr GUID kIid = IID_ICreateDevEnum;
  // An enumerator over a device category: S_OK with one, S_FALSE (no enumerator) when empty.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr GUID kIid = IID_ISpecifyPropertyPages;
  // The object's property pages; pElems is task-allocator memory the caller frees.
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

enum VfwCaptureDialogs : int32_t {
  VfwCaptureDialog_Source = 0x01,
  VfwCaptureDialog_Format = 0x02,
  VfwCaptureDialog_Display = 0x04
};

struct IAMVfwCaptureDialogs : IUnknown {
  static constexpr GUID kIid = IID_IAMVfwCaptureDialogs;
  // S_OK when the driver has that dialog, S_FALSE when not.
  virtual HRESULT HasDialog(int32_t dialog) = 0;
  // Shows the dialog modally over parent.
  virtual HRESULT ShowDialog(int32_t dialog, HWND parent) = 0;
};

enum VfwCompressDialogs : int32_t {
  VfwCompressDialog_Config = 0x01,
  VfwCompressDialog_About = 0x02,
  VfwCompressDialog_QueryConfig = 0x04,
  VfwCompressDialog_QueryAbout = 0x08
};

struct IAMVfwCompressDialogs : IUnknown {
  static constexpr GUID kIid = IID_IAMVfwCompressDialogs;
  // Shows a dialog, or with a Query value answers S_OK (present) or S_FALSE (absent).
  virtual HRESULT ShowDialog(int32_t dialog, HWND parent) = 0;
};

struct IDvdCmd : IUnknown {
  static constexpr GUID kIid = MakeGuid("{5A4A97E4-94EE-4A55-9751-74B5643AA27D}");
  // Waits until the command has finished.
  virtual HRESULT WaitForEnd() = 0;
};

struct IDvdGraphBuilder : IUnknown {
  static constexpr GUID kIid = IID_IDvdGraphBuilder;
  // The filter graph that the builder fills.
  virtual HRESULT GetFiltergraph(IGraphBuilder** out) = 0;
  // A navigator or renderer interface of the built graph (IDvdInfo2, IDvdControl2, ...).
  virtual HRESULT GetDvdInterface(REFIID riid, void** ppv) = 0;
  // Builds the playback graph for the volume at path (an IFO file, VIDEO_TS or an image).
  virtual HRESULT RenderDvdVideoVolume(LPCOLESTR path, DWORD flags,
                                       AM_DVD_RENDERSTATUS* status) = 0;
};

struct IDvdControl2 : IUnknown {
  static constexpr GUID kIid = IID_IDvdControl2;
  // Starts playing title (1-based); cmd, when asked for, tracks the command.
  virtual HRESULT PlayTitle(ULONG title, DWORD flags, IDvdCmd** cmd) = 0;
};

struct IDvdInfo2 : IUnknown {
  static constexpr GUID kIid = IID_IDvdInfo2;
  // Volumes in the set, this volume's number, its side and its title count.
  virtual HRESULT GetDVDVolumeInfo(ULONG* volumes, ULONG* volume, DVD_DISC_SIDE* side,
                                   ULONG* titles) = 0;
  // The menu language the player prefers.
  virtual HRESULT GetDefaultMenuLanguage(LCID* language) = 0;
  // The attributes of the video manager's menus.
  virtual HRESULT GetVMGAttributes(DVD_MenuAttributes* attributes) = 0;
  // The 24 system parameter registers.
  virtual HRESULT GetAllSPRMs(SPRMARRAY* regs) = 0;
  // The 16 general parameter registers.
  virtual HRESULT GetAllGPRMs(GPRMARRAY* regs) = 0;
  // The user operations that are valid now (bit set: prohibited).
  virtual HRESULT GetCurrentUOPS(ULONG* uops) = 0;
  // A 64-bit identifier of the disc at path (null: the current one).
  virtual HRESULT GetDiscID(LPCOLESTR path, ULONGLONG* id) = 0;
  // What the decoders can do; caps->dwSize must be set by the caller.
  virtual HRESULT GetDecoderCaps(DVD_DECODER_CAPS* caps) = 0;
  // Audio streams available now and the one playing.
  virtual HRESULT GetCurrentAudio(ULONG* available, ULONG* current) = 0;
  // The audio language the player prefers, with its extension.
  virtual HRESULT GetDefaultAudioLanguage(LCID* language, DVD_AUDIO_LANG_EXT* ext) = 0;
  // Subpicture streams available now, the one selected and whether it is disabled.
  virtual HRESULT GetCurrentSubpicture(ULONG* available, ULONG* current, BOOL* disabled) = 0;
  // The subpicture language the player prefers, with its extension.
  virtual HRESULT GetDefaultSubpictureLanguage(LCID* language, DVD_SUBPICTURE_LANG_EXT* ext) = 0;
  // The player's parental level and country code.
  virtual HRESULT GetPlayerParentalLevel(ULONG* level, BYTE countryCode[2]) = 0;
  // Menu and title attributes of title (1-based).
  virtual HRESULT GetTitleAttributes(ULONG title, DVD_MenuAttributes* menu,
                                     DVD_TitleAttributes* attributes) = 0;
  // The parental levels defined for title, as a bit mask.
  virtual HRESULT GetTitleParentalLevels(ULONG title, ULONG* levels) = 0;
  // Chapters of title.
  virtual HRESULT GetNumberOfChapters(ULONG title, ULONG* chapters) = 0;
  // Play time of the title that is playing, with the time code flags.
  virtual HRESULT GetTotalTitleTime(DVD_HMSF_TIMECODE* time, ULONG* flags) = 0;
};
