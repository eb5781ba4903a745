#include "backends/ffmpeg/decoder_caps.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mp::ffmpeg {
namespace {

bool Has(AVCodecID id) {
  return avcodec_find_decoder(id) != nullptr;
}

}  // namespace

void FillDvdDecoderCaps(DVD_DECODER_CAPS* caps) {
  DWORD audio = 0;
  if (Has(AV_CODEC_ID_AC3)) audio |= DVD_AUDIO_CAPS_AC3;
  // DVD MPEG audio is layer II, MPEG-1 or its MPEG-2 extension; FFmpeg's mp2 decoder takes both.
  if (Has(AV_CODEC_ID_MP2)) audio |= DVD_AUDIO_CAPS_MPEG2;
  if (Has(AV_CODEC_ID_PCM_DVD)) audio |= DVD_AUDIO_CAPS_LPCM;
  if (Has(AV_CODEC_ID_DTS)) audio |= DVD_AUDIO_CAPS_DTS;
  // No FFmpeg decodes SDDS, so its bit is never set.
  caps->dwAudioCaps = audio;
  // Nothing is ever played here: a decoder that exists is reported at normal speed forward,
  // and no scan rates (forward faster than 1, or backward) are claimed for any stream.
  caps->dFwdMaxRateVideo = Has(AV_CODEC_ID_MPEG2VIDEO) || Has(AV_CODEC_ID_MPEG1VIDEO) ? 1.0 : 0.0;
  caps->dFwdMaxRateAudio = audio ? 1.0 : 0.0;
  caps->dFwdMaxRateSP = Has(AV_CODEC_ID_DVD_SUBTITLE) ? 1.0 : 0.0;
  caps->dBwdMaxRateVideo = 0;
  caps->dBwdMaxRateAudio = 0;
  caps->dBwdMaxRateSP = 0;
  caps->dwRes1 = caps->dwRes2 = caps->dwRes3 = caps->dwRes4 = 0;
}

}  // namespace mp::ffmpeg
