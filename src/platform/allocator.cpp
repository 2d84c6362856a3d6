#include "platform/allocator.h"

#include <malloc.h>

namespace korvo {

bool FixLargeBlockThreshold() {
  // Setting the threshold explicitly also turns off its dynamic rise.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
}

}  // namespace korvo
