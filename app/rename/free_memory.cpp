/*
 * Passes glibc's malloc_trim a pad of zero, keeping no extra slack.
 */
#include "app/rename/free_memory.hpp"

#include <malloc.h>

namespace qvx::folder_rename {

void return_free_memory() {
    (void)::malloc_trim(0);
}

}  // namespace qvx::folder_rename
