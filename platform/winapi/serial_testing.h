// What the tests look at inside the serial calls, kept out of winapi.h: no program needs it.
#pragma once

#include <cstddef>

namespace winapi {

// Serial handles open in this process (for leak checks).
std::size_t OpenHandleCount();

}  // namespace winapi
