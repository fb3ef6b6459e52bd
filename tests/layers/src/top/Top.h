#pragma once
// Reaches the lowest layer only through the middle one, which is enough.
#include "mid/Mid.h"
#include "low/Low.h"
#include "top/Top.h"
