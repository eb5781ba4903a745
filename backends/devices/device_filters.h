// The filters that device monikers bind to: a V4L2 capture source with its driver dialogs, an
// encoder of the machine's FFmpeg with its configuration and about dialogs and its options page,
// and plain device filters for tuners and ALSA devices. Filters are used by one thread at a
// time; dialogs are shown through the dialog presenter on the calling thread.
#pragma once

#include <string>

#include "backends/ffmpeg/system_encoders.h"
#include "platform/com/dialogs.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/filter_base.h"

namespace mp::devices {

// The machine's encoders, which the FFmpeg back end reads.
using ffmpeg::SystemEncoder;
using ffmpeg::SystemEncoders;

// Classes of the device filters. Every device of a kind is an object of the same class, so a
// class GUID finds the first device of its kind.
inline constexpr GUID CLSID_V4l2CaptureSource = MakeGuid("{8952BA30-D8B5-44AF-8048-14DD53FCD0BE}");
inline constexpr GUID CLSID_V4l2Tuner = MakeGuid("{8952BA31-D8B5-44AF-8048-14DD53FCD0BE}");
inline constexpr GUID CLSID_DvbTuner = MakeGuid("{8952BA32-D8B5-44AF-8048-14DD53FCD0BE}");
inline constexpr GUID CLSID_AlsaCaptureSource = MakeGuid("{8952BA33-D8B5-44AF-8048-14DD53FCD0BE}");
inline constexpr GUID CLSID_AlsaRenderer = MakeGuid("{8952BA34-D8B5-44AF-8048-14DD53FCD0BE}");
// The property page that lists an encoder's options.
inline constexpr GUID CLSID_EncoderOptionsPage = MakeGuid("{8952BA35-D8B5-44AF-8048-14DD53FCD0BE}");

// Offered by filters whose options the options page lists.
struct IEncoderOptions : IUnknown {
  static constexpr GUID kIid = MakeGuid("{8952BA36-D8B5-44AF-8048-14DD53FCD0BE}");
  // Fills the page with the filter's options; the title names the encoder.
  virtual HRESULT DescribeOptions(DialogPage* page) = 0;
};

// A device that is a filter and nothing more: tuners, ALSA capture and playback devices.
class DeviceFilter final : public FilterBase {
 public:
  DeviceFilter(const CLSID& clsid, std::u16string name) : FilterBase(clsid, std::move(name)) {}
};

// A V4L2 capture device. Its source dialog lists the device's controls, its format dialog the
// formats it offers; there is no display dialog. The device is asked afresh at every call.
class V4l2CaptureFilter final : public FilterBase, public IAMVfwCaptureDialogs {
 public:
  V4l2CaptureFilter(std::u16string name, std::string node, std::string sysDev);

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return FilterBase::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }

  HRESULT HasDialog(int32_t dialog) override;
  HRESULT ShowDialog(int32_t dialog, HWND parent) override;

 protected:
  void* QueryExtra(REFIID riid) override;

 private:
  std::string node_, sysDev_;
};

// An encoder of the machine's FFmpeg. It has a configuration dialog and property pages when
// the encoder has options of its own, and always an about box.
class EncoderFilter final : public FilterBase,
                            public IAMVfwCompressDialogs,
                            public ISpecifyPropertyPages,
                            public IEncoderOptions {
 public:
  EncoderFilter(const SystemEncoders& table, const SystemEncoder& encoder);

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return FilterBase::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }

  HRESULT ShowDialog(int32_t dialog, HWND parent) override;
  HRESULT GetPages(CAUUID* pages) override;
  HRESULT DescribeOptions(DialogPage* page) override;

 protected:
  void* QueryExtra(REFIID riid) override;

 private:
  const SystemEncoders& table_;
  const SystemEncoder& encoder_;
};

// The class factory of the options page (CLSID_EncoderOptionsPage).
HRESULT CreateEncoderOptionsPage(REFIID riid, void** ppv);

}  // namespace mp::devices
