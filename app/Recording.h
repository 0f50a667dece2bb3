// The up-to-date test and the recording of a processed tile into its
// result file.
#pragma once
#include <string>

#include "platform/Platform.h"

// True when the result file exists, is not a directory, reads as an intact
// result file and records exactly this photo time.
bool IsResultUpToDate(const std::u16string& bri, platform::FileTime photoTime);
