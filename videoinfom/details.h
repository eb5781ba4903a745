// The details of a probed file beside the component's records, as TQXVideoInfo::Details() hands
// them out: the plain record TQXFileDetails, with its streams and chapters. It is defined in the
// framework's layer, where the Media Detector that fills it sees it too.
#pragma once

#include "platform/dshow/file_details.h"
