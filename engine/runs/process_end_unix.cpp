// Unix: the process ends as main() returns.

#include "process_end.h"

namespace process_end
{

int leave(int code)
{
    return code;
}

} // namespace process_end
