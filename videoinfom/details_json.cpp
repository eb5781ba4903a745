/*
 * Appends the details of a probed file to a JSON object that the caller has already opened and
 * that is still open on return. The keys come out in the order of the calls: the container, then
 * the streams, chapters and tags. Each stream starts with the same keys, and its Type decides
 * which others follow.
 */
#include "videoinfom/details_json.h"

namespace mp {

void WriteDetailsJson(JsonWriter& j, const TQXFileDetails& d) {
  j.Field("Container", d.Container);
  j.Field("ContainerName", d.ContainerName);
  j.Key("Streams");
  j.BeginArray();
  for (const TQXStreamDetails& s : d.Streams) {
    j.Begin();
    j.Field("Index", s.Index);
    j.Field("Type", s.Type);
    j.Field("Codec", s.Codec);
    j.Field("CodecName", s.CodecName);
    j.Field("Language", s.Language);
    j.Field("LanguageName", s.LanguageName);
    j.Field("Title", s.Title);
    j.Field("Default", s.Default);
    j.Field("Forced", s.Forced);
    j.Field("HearingImpaired", s.HearingImpaired);
    j.Field("VisualImpaired", s.VisualImpaired);
    j.Field("Commentary", s.Commentary);
    if (s.Type == "video") {
      j.Field("Width", s.Width);
      j.Field("Height", s.Height);
      j.Field("DisplayWidth", s.DisplayWidth);
      j.Field("DisplayHeight", s.DisplayHeight);
      j.Field("Rotation", s.Rotation);
      j.Field("Profile", s.Profile);
      j.Field("Level", s.Level);
      j.Field("BitDepth", s.BitDepth);
      j.Field("ChromaSubsampling", s.ChromaSubsampling);
      j.Field("ScanType", s.ScanType);
      j.Field("FieldOrder", s.FieldOrder);
      j.Field("ColorPrimaries", s.ColorPrimaries);
      j.Field("TransferCharacteristics", s.TransferCharacteristics);
      j.Field("MatrixCoefficients", s.MatrixCoefficients);
      j.Field("ColorRange", s.ColorRange);
      j.Field("HDRFormat", s.HDRFormat);
      // Without mastering data the key is still written, as null, so a video stream has the same
      // keys either way.
      if (s.MasteringDisplay) {
        j.Key("MasteringDisplay");
        j.Begin();
        j.Field("Primaries", s.MasteringDisplay->Primaries);
        // Shortest keeps just the digits needed to read the same value back: 0.005 stays 0.005,
        // and 1000 gets no decimal point.
        j.Shortest("MinLuminance", s.MasteringDisplay->MinLuminance);
        j.Shortest("MaxLuminance", s.MasteringDisplay->MaxLuminance);
        j.End();
      } else {
        j.Null("MasteringDisplay");
      }
      j.Field("MaxCLL", s.MaxCLL);
      j.Field("MaxFALL", s.MaxFALL);
      j.Field("FrameRateExact", s.FrameRateExact);
      j.Field("FrameRateMode", s.FrameRateMode);
      j.Field("ClosedCaptions", s.ClosedCaptions);
    } else if (s.Type == "audio") {
      j.Field("ChannelLayout", s.ChannelLayout);
      j.Field("Profile", s.Profile);
      j.Field("BitDepth", s.BitDepth);
      j.Field("SampleRate", s.SampleRate);
      j.Field("Channels", s.Channels);
    } else {
      // Every type other than video and audio lands here: a SubRip subtitle gets the common keys
      // and then a Format of SubRip.
      j.Field("Format", s.Format);
    }
    j.End();
  }
  j.EndArray();
  j.Key("Chapters");
  j.BeginArray();
  for (const TQXChapter& c : d.Chapters) {
    j.Begin();
    j.Field("StartMS", c.StartMS);
    j.Field("EndMS", c.EndMS);
    j.Field("Title", c.Title);
    j.End();
  }
  j.EndArray();
  j.Key("Tags");
  j.Begin();
  // The tag names themselves become the keys, in the order the record holds them; without tags the
  // object is empty.
  for (const auto& [key, value] : d.Tags) j.Field(key, value);
  j.End();
}

}  // namespace mp
