#include "secret/secret_text.h"

#include "wire/wire.h"

namespace zenquil {

void wipeBytes(void* p, size_t n) noexcept { cobalt_bridge::wire::wipe(p, n); }

}  // namespace zenquil
