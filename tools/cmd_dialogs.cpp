// mediaprobe dialogs KIND NAME: which settings dialogs an audio codec, a video codec or a
// filter has, and the options that its configuration page would show. Nothing is drawn: with
// no presenter installed, a shown dialog only reports what it holds, which this command prints.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/dialogs.h"
#include "qx_ds_adds_for_info/sys_dev_enum.h"
#include "tools/commands.h"
#include "tools/display.h"
#include "videoinfom/videoinfom.h"

namespace mp::tool {
namespace {

struct Kind {
  const char* word;
  const char* what;  // for messages
  GUID category;
  bool (TQXVideoInfo::*has)(const std::string&, QX_Filter_PropertyPage);
  void (TQXVideoInfo::*show)(const std::string&, QX_Filter_PropertyPage);
};

const Kind kKinds[] = {
    {"audio", "audio codec", CLSID_AudioCompressorCategory, &TQXVideoInfo::AudioCodecHasDialog,
     &TQXVideoInfo::AudioCodecShowDialog},
    {"video", "video codec", CLSID_VideoCompressorCategory, &TQXVideoInfo::VideoCodecHasDialog,
     &TQXVideoInfo::VideoCodecShowDialog},
    {"filter", "filter", CLSID_LegacyAmFilterCategory, &TQXVideoInfo::FilterHasDialog,
     &TQXVideoInfo::FilterShowDialog},
};

const std::pair<QX_Filter_PropertyPage, const char*> kPages[] = {
    {ppDefault, "ppDefault"},
    {ppVFWCapDisplay, "ppVFWCapDisplay"},
    {ppVFWCapFormat, "ppVFWCapFormat"},
    {ppVFWCapSource, "ppVFWCapSource"},
    {ppVFWCompConfig, "ppVFWCompConfig"},
    {ppVFWCompAbout, "ppVFWCompAbout"},
};

// One field of a tab-separated line: tabs and line breaks inside it become blanks.
std::string Field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

int RunDialogs(const std::vector<std::string>& args) {
  if (args.size() != 2)
    return UsageError("dialogs takes a KIND (audio, video or filter) and a NAME");
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (args[0] == k.word) kind = &k;
  if (!kind) return UsageError("unknown KIND " + args[0] + " (audio, video or filter)");
  const std::string& name = args[1];

  {
    TQXSysDevEnum devices(kind->category);
    if (devices.FilterIndexOfFriendlyName(name) < 0) {
      std::fprintf(stderr, "mediaprobe: no %s named \"%s\"\n", kind->what, Displayed(name).c_str());
      return 1;
    }
  }

  TQXVideoInfo vi(nullptr);
  bool has[std::size(kPages)] = {};
  for (size_t i = 0; i < std::size(kPages); ++i) {
    has[i] = (vi.*kind->has)(name, kPages[i].first);
    std::printf("%s\t%s\n", kPages[i].second, has[i] ? "yes" : "no");
  }

  // The configuration page's rows, as the property frame (or else the configuration dialog)
  // would show them.
  std::optional<DialogRequest> shown;
  SetDialogHook([&](const DialogRequest& r) {
    if (!shown) shown = r;
  });
  if (has[0])
    (vi.*kind->show)(name, ppDefault);
  else if (has[4])
    (vi.*kind->show)(name, ppVFWCompConfig);
  SetDialogHook(nullptr);
  if (shown) {
    for (const DialogPage& page : shown->pages) {
      std::printf("\nOptions of %s:\nName\tType\tCurrent\tDefault\tRange\tHelp\n",
                  page.title.c_str());
      for (const DialogRow& r : page.rows)
        WriteLine(Field(r.name) + "\t" + Field(r.type) + "\t" + Field(r.current) + "\t" +
                  Field(r.defaultValue) + "\t" + Field(r.range) + "\t" + Field(r.help));
    }
  }
  return 0;
}

}  // namespace mp::tool
