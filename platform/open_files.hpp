// The process's limit on open files. A job that keeps its unpublished copies open (each until
// its batch is made durable) gets batches as large as a quarter of the limit allows, and many
// desktop sessions set that limit at 1024 while allowing far more on request.
//
// Process-wide: called once at start, before any thread opens files.
#pragma once

namespace qvx::fs {

// Raises the soft limit on open files to the hard limit; silent where that is refused.
void raise_open_file_limit();

}  // namespace qvx::fs
