/*
 * Runs xvidcore's global initialisation under a once flag: concurrent first callers wait for it,
 * and later calls return the stored result, failure included.
 */
#include "codec/xvid_core.h"

#include <xvid.h>

#include <cstring>
#include <mutex>

namespace korvo {

bool InitXvidCore() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    ready = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
  });
  return ready;
}

}  // namespace korvo
