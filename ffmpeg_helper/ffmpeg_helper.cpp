#include "ffmpeg_helper/ffmpeg_helper.h"

namespace lumiqo::ui {

void FFMpegHelper::initialize() {}

}  // namespace lumiqo::ui
