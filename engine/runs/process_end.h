#pragma once

// How the program (and each suite) ends once its work is done.

namespace process_end
{

// To be returned from main() once everything of the program's own has ended.
// On Windows the process ends here instead, its output flushed and any
// converter still recorded killed: what is left are the static destructors,
// which mingw's thread runtime can deadlock in when a thread of the system's
// pool ends at the same moment, and the process would linger with no window.
int leave(int code);

} // namespace process_end
