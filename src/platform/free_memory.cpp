/*
 * Asks glibc's malloc_trim to release free heap memory to the system.
 */
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace valdrin::platform {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace valdrin::platform
