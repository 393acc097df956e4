/*
 * Lifts the soft open-file limit to the hard one, which an ordinary process may do for itself.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

namespace qvx::fs {

void raise_open_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace qvx::fs
