#include "offline/cache.h"

namespace offline {

void reset_for_sign_out(Store&) {}

}  // namespace offline
