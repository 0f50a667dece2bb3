// Helpers the bench programs share.
#pragma once
#include <string>

// Milliseconds of a steady clock since an arbitrary start.
double NowMs();
// A whole number in [lo, hi], the whole text; false otherwise.
bool ParseWhole(const std::string& text, long lo, long hi, long* pOut);
// The mode recorded in the render truth beside photo, or -1 without one.
int ModeFromTruth(const std::string& photo);
