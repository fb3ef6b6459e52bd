#pragma once
// Links the lowest layer directly.
#include "low/Low.h"
