/*
 * Turns the plain values of a DVD title and its streams into short display strings, keeping no
 * state. Numbers pass through IntegerText, languages through LanguageFromIndex and audio formats
 * through a table of names, which DvdAudioText reaches by way of DvdAudioFormatName.
 */
#include "demo/dvd_report.h"

#include "demo/report.h"
#include "videoinfom/languages.h"

namespace mp {

std::string DvdTitleEntry(int number, const TQX_DVD_TitleInfo& title) {
  const DVD_HMSF_TIMECODE& t = title.TotalTime;
  return "Title " + IntegerText(number) + "  [" + IntegerText(t.bHours) + ":" +
         IntegerText(t.bMinutes) + ":" + IntegerText(t.bSeconds) + "]";
}

std::string DvdVideoText(const DVD_VideoAttributes& v) {
  std::string prefix;
  switch (v.Compression) {
    case DVD_VideoCompression_Other:
      prefix = "[Unknown video format] ";
      break;
    case DVD_VideoCompression_MPEG1:
      prefix = "MPEG1 ";
      break;
    case DVD_VideoCompression_MPEG2:
      prefix = "MPEG2 ";
      break;
  }
  return prefix + IntegerText(v.ulSourceResolutionX) + "x" + IntegerText(v.ulSourceResolutionY) +
         " " + IntegerText(v.ulAspectX) + ":" + IntegerText(v.ulAspectY) + " ";
}

std::string DvdAudioFormatName(int32_t format) {
  // The format value is the position in this table, so the order must stay: 2 gives "MPEG1 DRC".
  static const char* const kNames[] = {"AC3",   "MPEG1",     "MPEG1 DRC",
                                       "MPEG2", "MPEG2 DRC", "LPCM",
                                       "DTS",   "SDDS",      "[Unknown audio format]"};
  // The value is signed, so both ends are tested before indexing: 8 gives the last name, while -1
  // and 9 give an empty string.
  return format >= 0 && format < static_cast<int32_t>(std::size(kNames)) ? kNames[format] : "";
}

std::string DvdAudioText(const DVD_AudioAttributes& a) {
  return DvdAudioFormatName(a.AudioFormat) + " - " + IntegerText(a.bNumberOfChannels) + "ch" +
         " - " + LanguageFromIndex(a.Language);
}

std::string DvdSubpictureText(const DVD_SubpictureAttributes& s) {
  return LanguageFromIndex(s.Language);
}

}  // namespace mp
