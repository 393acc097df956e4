// Hands the heap's free pages back to the system once a rename step has let go of its lists.
// The steps of one folder rename run on different threads (the scan and apply jobs on threads
// of their own, the commands on the task pool), so what one step frees sits in another thread's
// heap arena, where the next step's thread does not reuse it and the allocator keeps it
// resident; on a folder of many thousands of files that is tens of megabytes held for nothing.
// Safe from any thread; costs a walk over the free blocks, so it is called once per step.
#pragma once

namespace qvx::folder_rename {

void return_free_memory();

}  // namespace qvx::folder_rename
