// The credential store of the desktop session: the Secret Service over D-Bus
// (gnome-keyring, KWallet), reached through libsecret.
#pragma once

#include <memory>

#include "platform/vault.h"

namespace vade {

// Making the store touches nothing; the bus is reached at the first call, and
// a missing bus or service makes each call fail.
std::shared_ptr<CredentialStore> make_secret_service_store();

} // namespace vade
