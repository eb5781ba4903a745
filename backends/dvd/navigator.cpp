#include "backends/dvd/navigator.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "backends/dvd/dvd_volume.h"
#include "backends/dvd/languages.h"
#include "backends/ffmpeg/decoder_caps.h"
#include "platform/com/com.h"
#include "platform/com/guarded.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/filter_base.h"

namespace mp::dvd {
namespace {

// A command that is complete when it is handed out: the navigator does everything at once.
class DoneCommand final : public ComObject<IDvdCmd> {
 public:
  HRESULT WaitForEnd() override { return S_OK; }
};

class VideoWindow final : public ComObject<IVideoWindow> {
 public:
  HRESULT put_Owner(OAHWND owner) override {
    owner_ = owner;
    return S_OK;
  }
  HRESULT put_Visible(int32_t visible) override {
    // The framework's booleans are 0 and -1; anything else is not a boolean.
    if (visible != 0 && visible != -1) return E_INVALIDARG;
    visible_ = visible;
    return S_OK;
  }

 private:
  OAHWND owner_ = 0;
  int32_t visible_ = -1;
};

// The player's settings, taken from the user's locale when the navigator is made.
struct PlayerSettings {
  PlayerLocale locale = CurrentPlayerLocale();
  LCID language = LcidFromLanguageCode(locale.language[0], locale.language[1]);
  WORD languageCode = static_cast<WORD>((locale.language[0] << 8) | locale.language[1]);
  WORD countryCode = static_cast<WORD>((locale.country[0] << 8) | locale.country[1]);
};

// The navigator is a filter without pins: the framework's base keeps its class, name, graph and
// state; it adds the stop domain and the DVD interfaces.
class Navigator final : public FilterBase, public IDvdInfo2, public IDvdControl2 {
 public:
  Navigator(std::unique_ptr<Volume> volume, std::u16string path)
      : FilterBase(CLSID_DVDNavigator, u""), volume_(std::move(volume)), path_(std::move(path)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return FilterBase::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }

  // --- IBaseFilter ---
  // A stopped navigator is back in the stop domain: no title is chosen any more.
  HRESULT Stop() override {
    title_ = 0;
    return FilterBase::Stop();
  }
  // The navigator takes the name it is given, none included, as it leaves a graph too.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCOLESTR name) override {
    HRESULT hr = FilterBase::JoinFilterGraph(graph, name);
    if (SUCCEEDED(hr) && (!graph || !name)) SetName(u"");
    return hr;
  }

  // --- IDvdControl2 ---
  // Chooses the title at once; the graph must be running or paused, as a player's must.
  HRESULT PlayTitle(ULONG title, DWORD, IDvdCmd** cmd) override {
    if (cmd) *cmd = nullptr;
    if (State() == State_Stopped) return VFW_E_DVD_INVALIDDOMAIN;
    if (title == 0 || title > Titles().size()) return E_INVALIDARG;
    title_ = title;
    if (cmd)
      return Guarded([&] {
        *cmd = MakeCom<DoneCommand>().Detach();
        return S_OK;
      });
    return S_OK;
  }

  // --- IDvdInfo2 ---
  HRESULT GetDVDVolumeInfo(ULONG* volumes, ULONG* volume, DVD_DISC_SIDE* side,
                           ULONG* titles) override {
    if (!volumes && !volume && !side && !titles) return E_POINTER;
    const VolumeInfo& v = volume_->Info();
    if (volumes) *volumes = v.volumes;
    if (volume) *volume = v.volume;
    if (side) *side = v.side;
    if (titles) *titles = static_cast<ULONG>(v.titles.size());
    return S_OK;
  }
  HRESULT GetDefaultMenuLanguage(LCID* language) override {
    if (!language) return E_POINTER;
    *language = player_.language;
    return S_OK;
  }
  HRESULT GetVMGAttributes(DVD_MenuAttributes* attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = volume_->Info().vmg;
    return S_OK;
  }
  // The system registers of a player that has just started, with the title chosen since.
  HRESULT GetAllSPRMs(SPRMARRAY* regs) override {
    if (!regs) return E_POINTER;
    WORD* r = *regs;
    std::fill_n(r, 24, WORD{0});
    r[0] = player_.languageCode;                    // menu language
    r[1] = 15;                                      // audio stream: none chosen yet
    r[2] = 62;                                      // subpicture stream: none, display off
    r[3] = 1;                                       // angle
    r[4] = static_cast<WORD>(title_ ? title_ : 1);  // title number
    r[5] = 1;                                       // title number within its title set
    r[7] = 1;                                       // chapter
    r[8] = 1 << 10;                                 // highlighted button 1
    r[12] = player_.countryCode;                    // parental country
    r[13] = 15;                                     // parental level: no limit
    r[14] = 0x0C00;                                 // preferred display: 16:9, normal
    r[15] = AudioCapabilityRegister();              // audio decoders present
    r[16] = player_.languageCode;                   // preferred audio language
    r[18] = player_.languageCode;                   // preferred subpicture language
    r[20] = RegionRegister();                       // the player's region
    if (title_) r[5] = static_cast<WORD>(std::min<ULONG>(title_, 99));
    return S_OK;
  }
  // A player starts with every general register at zero.
  HRESULT GetAllGPRMs(GPRMARRAY* regs) override {
    if (!regs) return E_POINTER;
    std::fill_n(*regs, 16, WORD{0});
    return S_OK;
  }
  HRESULT GetCurrentUOPS(ULONG* uops) override {
    if (!uops) return E_POINTER;
    *uops = title_ ? Titles()[title_ - 1].uops : volume_->Info().firstPlayUops;
    return S_OK;
  }
  HRESULT GetDiscID(LPCOLESTR path, ULONGLONG* id) override {
    if (!id) return E_POINTER;
    return Guarded([&]() -> HRESULT {
      if (!path || path_ == path) {
        *id = volume_->DiscId();
        return S_OK;
      }
      std::unique_ptr<Volume> other;
      HRESULT hr = Volume::Open(Utf16ToUtf8(path), &other);
      if (FAILED(hr)) return hr;
      *id = other->DiscId();
      return S_OK;
    });
  }
  HRESULT GetDecoderCaps(DVD_DECODER_CAPS* caps) override {
    if (!caps) return E_POINTER;
    if (caps->dwSize != sizeof(DVD_DECODER_CAPS)) return E_INVALIDARG;
    ffmpeg::FillDvdDecoderCaps(caps);
    return S_OK;
  }
  // The streams of the title playing, else of the first title; the stream a player picks is
  // the first in the preferred language, else the first.
  HRESULT GetCurrentAudio(ULONG* available, ULONG* current) override {
    if (!available || !current) return E_POINTER;
    const TitleInfo* t = StreamTitle();
    if (!t) return VFW_E_DVD_NO_ATTRIBUTES;
    const DVD_TitleAttributes& a = t->attributes;
    *available = a.ulNumberOfAudioStreams;
    *current = 0;
    for (ULONG i = 0; i < a.ulNumberOfAudioStreams; ++i) {
      if (a.AudioAttributes[i].Language == player_.language) {
        *current = i;
        break;
      }
    }
    return S_OK;
  }
  HRESULT GetDefaultAudioLanguage(LCID* language, DVD_AUDIO_LANG_EXT* ext) override {
    if (!language || !ext) return E_POINTER;
    *language = player_.language;
    *ext = DVD_AUD_EXT_NotSpecified;
    return S_OK;
  }
  // Subpictures start switched off: a player shows them only when the user asks.
  HRESULT GetCurrentSubpicture(ULONG* available, ULONG* current, BOOL* disabled) override {
    if (!available || !current || !disabled) return E_POINTER;
    const TitleInfo* t = StreamTitle();
    if (!t) return VFW_E_DVD_NO_ATTRIBUTES;
    const DVD_TitleAttributes& a = t->attributes;
    *available = a.ulNumberOfSubpictureStreams;
    *current = 0;
    for (ULONG i = 0; i < a.ulNumberOfSubpictureStreams; ++i) {
      if (a.SubpictureAttributes[i].Language == player_.language) {
        *current = i;
        break;
      }
    }
    *disabled = 1;
    return S_OK;
  }
  HRESULT GetDefaultSubpictureLanguage(LCID* language, DVD_SUBPICTURE_LANG_EXT* ext) override {
    if (!language || !ext) return E_POINTER;
    *language = player_.language;
    *ext = DVD_SP_EXT_NotSpecified;
    return S_OK;
  }
  // No parental level is set on this player (the framework's "none", all ones); the country
  // is the user's.
  HRESULT GetPlayerParentalLevel(ULONG* level, BYTE countryCode[2]) override {
    if (!level || !countryCode) return E_POINTER;
    *level = 0xFFFFFFFF;
    countryCode[0] = static_cast<BYTE>(player_.locale.country[0]);
    countryCode[1] = static_cast<BYTE>(player_.locale.country[1]);
    return S_OK;
  }
  HRESULT GetTitleAttributes(ULONG title, DVD_MenuAttributes* menu,
                             DVD_TitleAttributes* attributes) override {
    if (!attributes) return E_POINTER;
    const TitleInfo* t = Title(title);
    if (!t) return E_INVALIDARG;
    if (!t->attributesRead) return VFW_E_DVD_NO_ATTRIBUTES;
    if (menu) *menu = t->menu;
    *attributes = t->attributes;
    return S_OK;
  }
  HRESULT GetTitleParentalLevels(ULONG title, ULONG* levels) override {
    if (!levels) return E_POINTER;
    const TitleInfo* t = Title(title);
    if (!t) return E_INVALIDARG;
    *levels = t->parentalLevels;
    return S_OK;
  }
  HRESULT GetNumberOfChapters(ULONG title, ULONG* chapters) override {
    if (!chapters) return E_POINTER;
    const TitleInfo* t = Title(title);
    if (!t) return E_INVALIDARG;
    *chapters = t->chapters;
    return S_OK;
  }
  HRESULT GetTotalTitleTime(DVD_HMSF_TIMECODE* time, ULONG* flags) override {
    if (!time) return E_POINTER;
    if (!title_) return VFW_E_DVD_INVALIDDOMAIN;
    const TitleInfo& t = Titles()[title_ - 1];
    if (!t.timeRead) return VFW_E_DVD_NO_ATTRIBUTES;
    *time = t.time;
    if (flags) *flags = t.timeFlags;
    return S_OK;
  }

 private:
  const std::vector<TitleInfo>& Titles() const { return volume_->Info().titles; }
  // Title number n (1-based), or the one playing for 0xFFFFFFFF; null when there is none.
  const TitleInfo* Title(ULONG n) const {
    if (n == 0xFFFFFFFF) n = title_;
    if (n == 0 || n > Titles().size()) return nullptr;
    return &Titles()[n - 1];
  }
  const TitleInfo* StreamTitle() const {
    const TitleInfo* t = Title(title_ ? title_ : 1);
    return t && t->attributesRead ? t : nullptr;
  }
  // SPRM 15: one bit per audio coding the decoders take (AC-3 bit 14, MPEG bit 11, LPCM bit
  // 10, DTS bit 13, SDDS bit 12).
  static WORD AudioCapabilityRegister() {
    DVD_DECODER_CAPS caps{};
    caps.dwSize = sizeof caps;
    ffmpeg::FillDvdDecoderCaps(&caps);
    WORD r = 0;
    if (caps.dwAudioCaps & DVD_AUDIO_CAPS_AC3) r |= 1 << 14;
    if (caps.dwAudioCaps & DVD_AUDIO_CAPS_DTS) r |= 1 << 13;
    if (caps.dwAudioCaps & DVD_AUDIO_CAPS_MPEG2) r |= 1 << 11;
    if (caps.dwAudioCaps & DVD_AUDIO_CAPS_LPCM) r |= 1 << 10;
    return r;
  }
  // SPRM 20: a player belongs to one region; this one takes the first region the disc allows,
  // so that every disc it reads plays on it.
  WORD RegionRegister() const {
    uint8_t mask = volume_->Info().regionMask;
    for (int i = 0; i < 8; ++i)
      if (!(mask & (1u << i))) return static_cast<WORD>(1u << i);
    return 1;
  }

  std::unique_ptr<Volume> volume_;
  std::u16string path_;
  PlayerSettings player_;
  ULONG title_ = 0;  // the title chosen by PlayTitle, 0 in the stop domain

 protected:
  void* QueryExtra(REFIID riid) override {
    if (riid == IID_IDvdInfo2) return static_cast<IDvdInfo2*>(this);
    if (riid == IID_IDvdControl2) return static_cast<IDvdControl2*>(this);
    return FilterBase::QueryExtra(riid);
  }
};

class GraphBuilder final : public ComObject<IDvdGraphBuilder> {
 public:
  HRESULT GetFiltergraph(IGraphBuilder** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    return graph_.CopyTo(out);
  }

  HRESULT GetDvdInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IDvdInfo2 || riid == IID_IDvdControl2) {
      if (!navigator_) return E_NOINTERFACE;
      return navigator_->QueryInterface(riid, ppv);
    }
    if (riid == IID_IVideoWindow) {
      if (!window_) return E_NOINTERFACE;
      return window_->QueryInterface(riid, ppv);
    }
    return E_NOINTERFACE;
  }

  HRESULT RenderDvdVideoVolume(LPCOLESTR path, DWORD, AM_DVD_RENDERSTATUS* status) override {
    return Guarded([&]() -> HRESULT {
      if (status) *status = AM_DVD_RENDERSTATUS{};
      if (navigator_) return VFW_E_WRONG_STATE;  // one volume per graph
      HRESULT hr = EnsureGraph();
      if (FAILED(hr)) return hr;
      std::unique_ptr<Volume> volume;
      hr = path && *path ? Volume::Open(Utf16ToUtf8(path), &volume) : VFW_E_DVD_INVALID_DISC;
      if (FAILED(hr)) {
        // The framework's way of saying that the volume named (or, without a path, any
        // volume) is not there: the graph holds no navigator, and no stream was rendered.
        if (status) {
          status->bDvdVolInvalid = path && *path;
          status->bDvdVolUnknown = !(path && *path);
          status->dwFailedStreamsFlag =
              AM_DVD_STREAM_VIDEO | AM_DVD_STREAM_AUDIO | AM_DVD_STREAM_SUBPIC;
        }
        return hr;
      }
      auto navigator = MakeCom<Navigator>(std::move(volume), std::u16string(path));
      hr = graph_->AddFilter(navigator.Get(), u"DVD Navigator");
      if (FAILED(hr)) return hr;
      navigator_ = navigator;
      window_ = MakeCom<VideoWindow>();
      if (status) {
        // Video, audio and subpicture are taken by decoders that drop what they get; there
        // is no closed-caption path.
        status->iNumStreams = 3;
        status->bNoLine21In = 1;
        status->bNoLine21Out = 1;
      }
      return S_OK;
    });
  }

 private:
  HRESULT EnsureGraph() {
    if (graph_) return S_OK;
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                            reinterpret_cast<void**>(graph_.ReleaseAndGetAddressOf()));
  }

  ComPtr<IGraphBuilder> graph_;
  ComPtr<Navigator> navigator_;
  ComPtr<VideoWindow> window_;
};

}  // namespace

HRESULT CreateDvdGraphBuilder(REFIID riid, void** ppv) {
  return Guarded([&] { return MakeCom<GraphBuilder>()->QueryInterface(riid, ppv); });
}

}  // namespace mp::dvd
