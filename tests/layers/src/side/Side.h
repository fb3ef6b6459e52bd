#pragma once
// Links the lowest layer but not the top one: the second include is the
// one the check must name.
#include "low/Low.h"
#include "top/Top.h"
