/*
 * Asks glibc to return free heap memory, keeping no spare padding at the top.
 */
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace qvx::mem {

void release_free_memory() {
    (void)::malloc_trim(0);
}

}  // namespace qvx::mem
