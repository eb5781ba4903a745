// Entry of the FFmpeg back end: registers its classes (the Media Detector, the filter graph
// and the renderers) in the object system's class table. Called once by mp::RegisterBuiltinClasses;
// any thread.
#pragma once

namespace mp {
void RegisterFfmpegClasses();
}
