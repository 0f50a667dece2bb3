// ledphoto overlay and heatmap: pictures of a result file.
#pragma once
#include "tools/Tools.h"

int RunOverlayTool(const Args& args);
int RunHeatmapTool(const Args& args);
