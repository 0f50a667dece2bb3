// A ground header that reaches up into a step room: the include check must
// refuse this tree.
#pragma once
#include "detect/Detect.h"
