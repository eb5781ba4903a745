// ReadDVDInfo and ReadDVDVolume: build the DVD playback graph for a volume, ask its navigator
// about the volume and every title, and tear the graph down. Only an answer of exactly S_OK
// is stored; any other leaves its field as it was.
#include <string>

#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "platform/vcl/exceptions.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace {

// The hidden owner of the video window: a top-level window of 0 x 0 pixels at 0, 0 that is
// never shown. Nothing is drawn on this platform, so the window is its handle alone.
class HiddenWindow {
 public:
  HiddenWindow() = default;
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  OAHWND Handle() const { return reinterpret_cast<OAHWND>(this); }
};

[[noreturn]] void Raise(HRESULT hr, const char* what) {
  throw Exception(std::string(what) + ": " + HResultText(hr));
}

template <class I>
ComPtr<I> Interface(IDvdGraphBuilder* builder) {
  ComPtr<I> p;
  if (builder->GetDvdInterface(I::kIid, reinterpret_cast<void**>(p.ReleaseAndGetAddressOf())) !=
      S_OK)
    p.Reset();
  return p;
}

// Step 6.2: the volume and the player, each field only from an S_OK answer.
void ReadVolume(IDvdInfo2* dvd, const std::u16string& path, TQXDVDInfo& info) {
  ULONG volumes = 0, volume = 0, titles = 0;
  DVD_DISC_SIDE side{};
  if (dvd->GetDVDVolumeInfo(&volumes, &volume, &side, &titles) == S_OK) {
    info.NumberOfVolumes = volumes;
    info.Volume = volume;
    info.DiscSide = side;
    info.NumberOfTitles = titles;
  }
  LCID lcid = 0;
  if (dvd->GetDefaultMenuLanguage(&lcid) == S_OK) info.DefaultMenuLanguage = lcid;
  DVD_MenuAttributes vmg{};
  if (dvd->GetVMGAttributes(&vmg) == S_OK) info.VMGAttributes = vmg;
  SPRMARRAY sprms{};
  if (dvd->GetAllSPRMs(&sprms) == S_OK) std::copy(sprms, sprms + 24, info.SPRMs);
  GPRMARRAY gprms{};
  if (dvd->GetAllGPRMs(&gprms) == S_OK) std::copy(gprms, gprms + 16, info.GPRMs);
  ULONG uops = 0;
  if (dvd->GetCurrentUOPS(&uops) == S_OK) info.UOPs = uops;
  ULONGLONG id = 0;
  if (dvd->GetDiscID(path.c_str(), &id) == S_OK) info.DiscID = id;
  DVD_DECODER_CAPS caps{};
  caps.dwSize = sizeof(DVD_DECODER_CAPS);
  if (dvd->GetDecoderCaps(&caps) == S_OK) info.DecoderCaps = caps;
  ULONG available = 0, current = 0;
  if (dvd->GetCurrentAudio(&available, &current) == S_OK) {
    info.AudioStreamsAvailable = available;
    info.CurrentAudioStream = current;
  }
  DVD_AUDIO_LANG_EXT audioExt{};
  if (dvd->GetDefaultAudioLanguage(&lcid, &audioExt) == S_OK) {
    info.DefaultAudioLanguage = lcid;
    info.DefaultAudioLanguageExt = audioExt;
  }
  BOOL disabled = 0;
  if (dvd->GetCurrentSubpicture(&available, &current, &disabled) == S_OK) {
    info.SubpictureStreamsAvailable = available;
    info.CurrentSubpictureStream = current;
    info.SubpictureEnabled = !disabled;
  }
  DVD_SUBPICTURE_LANG_EXT subExt{};
  if (dvd->GetDefaultSubpictureLanguage(&lcid, &subExt) == S_OK) {
    info.DefaultSubpictureLanguage = lcid;
    info.DefaultSubpictureLanguageExt = subExt;
  }
  ULONG level = 0;
  BYTE country[2] = {};
  if (dvd->GetPlayerParentalLevel(&level, country) == S_OK) {
    info.ParentalLevel = level;
    info.CountryCode[0] = country[0];
    info.CountryCode[1] = country[1];
  }
}

// Step 6.3.1 to 6.3.8 for title t; the caller appends the title.
void ReadTitle(IDvdInfo2* dvd, IDvdControl2* control, IMediaControl* media, ULONG t,
               TQX_DVD_TitleInfo& title) {
  DVD_MenuAttributes menu{};
  auto attributes = std::make_unique<DVD_TitleAttributes>();
  if (dvd->GetTitleAttributes(t, &menu, attributes.get()) == S_OK) {
    title.MenuAttributes = menu;
    title.TitleAttributes = *attributes;
  }
  ULONG levels = 0;
  if (dvd->GetTitleParentalLevels(t, &levels) == S_OK) title.ParentalLevels = levels;
  ULONG chapters = 0;
  if (dvd->GetNumberOfChapters(t, &chapters) == S_OK) title.ChaptersCount = chapters;
  media->Run();
  media->Pause();
  // The title command is not waited for: the total time is asked for at once.
  control->PlayTitle(t, DVD_CMD_FLAG_None, nullptr);
  DVD_HMSF_TIMECODE time{};
  ULONG flags = 0;
  if (dvd->GetTotalTitleTime(&time, &flags) == S_OK) {
    title.TotalTime = time;
    title.TimeCodeFlags = flags;
  }
  media->Stop();
}

}  // namespace

bool ReadDVDVolume(const std::string& path, TQXDVDInfo& info) {
  try {
    info.Titles.Clear();
    ComPtr<IDvdGraphBuilder> builder;
    HRESULT hr =
        CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC, IID_IDvdGraphBuilder,
                         reinterpret_cast<void**>(builder.ReleaseAndGetAddressOf()));
    if (hr != S_OK || !builder) Raise(hr, "DVD graph builder");
    ComPtr<IGraphBuilder> graph;
    hr = builder->GetFiltergraph(graph.ReleaseAndGetAddressOf());
    if (!graph) Raise(hr, "DVD filter graph");
    ComPtr<IMediaControl> media;
    if (FAILED(graph.As(&media)) || !media) throw EIntfCastError("Interface not supported");

    DWORD registration = 0;
    bool registered = AddGraphToRot(graph.Get(), &registration) == S_OK;
    // Revokes the registration however the reading ends.
    struct Revoke {
      bool registered;
      DWORD registration;
      ~Revoke() {
        if (registered) RemoveGraphFromRot(registration);
      }
    } revoke{registered, registration};

    const std::u16string widePath = Utf8ToUtf16(path);
    AM_DVD_RENDERSTATUS status{};
    builder->RenderDvdVideoVolume(widePath.c_str(), AM_DVD_HWDEC_PREFER, &status);

    ComPtr<IVideoWindow> window = Interface<IVideoWindow>(builder.Get());
    ComPtr<IDvdInfo2> dvd = Interface<IDvdInfo2>(builder.Get());
    ComPtr<IDvdControl2> control = Interface<IDvdControl2>(builder.Get());
    if (dvd && control) {
      HiddenWindow owner;
      if (window) {
        window->put_Owner(owner.Handle());
        window->put_Visible(0);
      }
      ReadVolume(dvd.Get(), widePath, info);
      for (ULONG t = 1; t <= info.NumberOfTitles; ++t) {
        auto title = std::make_unique<TQX_DVD_TitleInfo>();
        ReadTitle(dvd.Get(), control.Get(), media.Get(), t, *title);
        info.Titles.Add(title.release());
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

void TQXVideoInfo::ReadDVDInfo() {
  try {
    (void)ReadDVDVolume(file_name_, *dvd_info_);
  } catch (...) {
  }
}
