// The operating system's random source on Windows.
#include <bcrypt.h>
#include <windows.h>

#include "api/os_random.hpp"

namespace plim::api {

bool os_random_bytes(void* out, std::size_t size) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace plim::api
