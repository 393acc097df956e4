// Giving memory the process has freed back to the system. The allocator keeps freed memory for
// later use, on every thread's own arena, so a big transient piece of work (a phone's catalogue
// read, with its listing on one thread and its rows on another) leaves the process as large as
// it was at its height until those arenas happen to be reused. Safe from any thread.
#pragma once

namespace qvx::mem {

// Returns the free memory of every arena that can be returned; a hint, never fails.
void release_free_memory();

}  // namespace qvx::mem
