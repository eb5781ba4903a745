// Container names by file extension.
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

}  // namespace

std::string_view ContainerNameFromExtension(std::string_view extension) {
  const ContainerRow* row = FindByKey(kContainers, extension);
  return row ? row->value : std::string_view{};
}

std::span<const ContainerRow> ContainerRows() {
  return kContainers;
}
