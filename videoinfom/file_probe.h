// The file probe: what a media file holds, read through the Media Detector into a
// TQXVideoInfo. Runs on the caller's thread, which must have initialised the object system;
// it holds nothing between calls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

class TQXVideoInfo;

// Probes path into target. False when the file does not exist (VideoMajorType "FILE NOT FOUND")
// or the framework cannot open it ("ERROR"); true otherwise. Arithmetic errors of a stream
// with a zero frame size reach the caller (EMathError), after every framework object is
// released.
MP_API bool QXGetVideoInfo(const std::string& path, TQXVideoInfo& target);

// What to tell a user whose file QXGetVideoInfo could not read: "cannot be read as media",
// followed by what the back end found where it can say ("cannot be read as media: no data
// chunk", "...: not a media file"). Opens the file once more; the caller's thread must have
// initialised the object system.
MP_API std::string MediaReadError(const std::string& path);

// The smallest i:j (i, j from 1 to 100) within 0.02 % of width / height, as "i:j", with i and
// j written to x and y; empty text and x, y untouched when none fits. A height or width of 0
// raises EMathError.
MP_API std::string GetAspectFromResolution(int32_t width, int32_t height, int32_t& x, int32_t& y);

// Whole seconds as "mm:ss", or "hh:mm:ss" from one hour on, each part at least two digits.
std::string SecondsToTimeText(int32_t seconds);

// The extension of a path as the container table keys it: after the last dot with no path
// separator after it, letters a-z upper-cased; empty when there is none.
std::string ContainerExtension(const std::string& path);
