// The texts of the demo's DVD tab, which `mediaprobe dvd` prints too: a title's list entry, and
// for a chosen title its video description, one item per audio stream and one per subpicture
// stream. Pure functions of their arguments; any thread.
#pragma once

#include <string>

#include "videoinfom/dvdinfo.h"

namespace mp {

// "Title 1  [0:45:10]": the number, two blanks, the total time as hours:minutes:seconds
// without leading zeros (the frames are not shown).
std::string DvdTitleEntry(int number, const TQX_DVD_TitleInfo& title);

// "MPEG2 720x576 16:9 ", with its trailing blank; the prefix is empty for a compression value
// the framework does not define.
std::string DvdVideoText(const DVD_VideoAttributes& video);

// The name of a DVD audio format value ("AC3", ..., "[Unknown audio format]"); empty outside
// the framework's values.
std::string DvdAudioFormatName(int32_t format);

// "AC3 - 2ch - German".
std::string DvdAudioText(const DVD_AudioAttributes& audio);

// The subpicture stream's language name.
std::string DvdSubpictureText(const DVD_SubpictureAttributes& subpicture);

}  // namespace mp
