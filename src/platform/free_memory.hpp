#pragma once
// Hands the memory the allocator holds free back to the system. glibc returns only the
// top of each heap by itself; after a burst of large messages the rest would stay with
// the process.
namespace valdrin::platform {

void return_free_memory();

}  // namespace valdrin::platform
