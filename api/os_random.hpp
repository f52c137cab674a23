#pragma once

#include <cstddef>

namespace plim::api {

// Fills out with bytes from the operating system's cryptographic random
// source; false when it cannot.
bool os_random_bytes(void* out, std::size_t size);

}  // namespace plim::api
