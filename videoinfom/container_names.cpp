// Container names by file extension.
#include <algorithm>

#include "videoinfom/name_tables.h"
#include "videoinfom/names.h"

namespace {

constexpr auto kContainers = SortedByKey(std::to_array<ContainerRow>({
    {"AVI", "AVI"},
    {"MPG", "MPEG 1/2"},
    {"MPEG", "MPEG 1/2"},
    {"VOB", "DVD VOB"},
    {"MP4", "MPEG 4"},
    {"WMV", "Windows Media Video"},
    {"ASF", "Windows Media Video (ASF)"},
    {"MOV", "QuickTime MOV"},
    {"3GP", "QuickTime 3GP"},
    {"3G2", "QuickTime 3GP2"},
    {"OGM", "OGG Media"},
    {"MKV", "Matroska"},
    {"RM", "RealMedia"},
}));
static_assert(KeysUnique(kContainers));

// Our own rows, apart from the transcribed table above, which names the containers of its time
// only: the extensions of today's files, named as media tools name their formats (and as the
// back end names a format that it recognises under an extension that neither table knows).
constexpr auto kAddedContainers = SortedByKey(std::to_array<ContainerRow>({
    {"WAV", "Wave"},       {"W64", "Wave64"},     {"MP3", "MPEG Audio"},
    {"MP2", "MPEG Audio"}, {"MPA", "MPEG Audio"}, {"FLAC", "FLAC"},
    {"OGG", "Ogg"},        {"OGA", "Ogg"},        {"OGV", "Ogg"},
    {"OPUS", "Ogg"},       {"SPX", "Ogg"},        {"WEBM", "WebM"},
    {"MKA", "Matroska"},   {"MK3D", "Matroska"},  {"FLV", "Flash Video"},
    {"F4V", "MPEG-4"},     {"TS", "MPEG-TS"},     {"M2TS", "MPEG-TS"},
    {"MTS", "MPEG-TS"},    {"M2T", "MPEG-TS"},    {"TRP", "MPEG-TS"},
    {"M4A", "MPEG-4"},     {"M4V", "MPEG-4"},     {"M4B", "MPEG-4"},
    {"M1V", "MPEG Video"}, {"M2V", "MPEG Video"}, {"MPV", "MPEG Video"},
    {"DV", "DV"},          {"AIF", "AIFF"},       {"AIFF", "AIFF"},
    {"AIFC", "AIFF"},      {"AU", "AU"},          {"SND", "AU"},
    {"VOC", "VOC"},        {"MXF", "MXF"},        {"WMA", "Windows Media"},
    {"AAC", "ADTS"},       {"AC3", "AC-3"},       {"EAC3", "E-AC-3"},
    {"DTS", "DTS"},        {"AMR", "AMR"},        {"APE", "Monkey's Audio"},
    {"WV", "WavPack"},     {"TTA", "TTA"},        {"MPC", "Musepack"},
    {"CAF", "CAF"},        {"RMVB", "RealMedia"}, {"RA", "RealMedia"},
    {"NUT", "NUT"},        {"IVF", "IVF"},        {"Y4M", "YUV4MPEG2"},
}));
static_assert(KeysUnique(kAddedContainers));
// An extension keeps the name that the transcribed table gives it.
static_assert(std::none_of(kAddedContainers.begin(), kAddedContainers.end(),
                           [](const ContainerRow& row) {
                             return FindByKey(kContainers, row.key) != nullptr;
                           }));

}  // namespace

std::string_view ContainerNameFromExtension(std::string_view extension) {
  const ContainerRow* row = FindByKey(kContainers, extension);
  return row ? row->value : std::string_view{};
}

std::string_view AddedContainerName(std::string_view extension) {
  const ContainerRow* row = FindByKey(kAddedContainers, extension);
  return row ? row->value : std::string_view{};
}

std::span<const ContainerRow> ContainerRows() {
  return kContainers;
}

std::span<const ContainerRow> AddedContainerRows() {
  return kAddedContainers;
}
