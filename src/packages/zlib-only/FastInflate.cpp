#include "packages/FastInflate.h"

namespace orv {

// This build inflates with zlib alone.
std::unique_ptr<FastInflate> NewFastInflate() {
    return nullptr;
}

}  // namespace orv
