#pragma once
// The lowest layer of the tree: it includes nothing of the others.
#include <string>
