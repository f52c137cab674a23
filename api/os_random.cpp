// The operating system's random source (getrandom on POSIX systems; the
// Windows variant lives in os_random_windows.cpp).
#ifndef _WIN32

#include "api/os_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace plim::api {

bool os_random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t got = ::getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        size -= std::size_t(got);
    }
    return true;
}

}  // namespace plim::api

#endif
