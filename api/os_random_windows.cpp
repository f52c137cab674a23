// The operating system's random source on Windows.
// windows.h must come first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include "api/os_random.hpp"

namespace plim::api {

bool os_random_bytes(void* out, std::size_t size) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace plim::api
