// The media type description: one line of text naming a media type's major type, subtype and
// format, with the frame of a video format or the sound of a wave format. Pure functions over a
// record the caller keeps; any thread.
#pragma once

#include <string>

#include "platform/dshow/dshow.h"
#include "platform/export.h"

// The module's own subtypes (the framework's rule for subtypes made from a 32-bit code) are
// MEDIASUBTYPE_MP42 ("MP42"), MEDIASUBTYPE_DIVX ("DIVX") and MEDIASUBTYPE_VOXWARE (wave format
// tag 0x0075), declared with the framework's constants in platform/dshow/guids.h.

// "Major Type: ... - Sub Type: ... Format: ...". The format block is read only when it is long
// enough for the header that the details come from; a shorter one gives the format's label alone.
MP_API std::string MediaTypeDescription(const AM_MEDIA_TYPE& mt);
