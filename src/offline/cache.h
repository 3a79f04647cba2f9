#pragma once
// The write-through cache of backend answers and the local copy of items and clients.
#include "offline/store.h"

namespace offline {

// Empties the offline copy after a sign-out; the outbox, the device and the ticket counters stay.
void reset_for_sign_out(Store& store);

}  // namespace offline
