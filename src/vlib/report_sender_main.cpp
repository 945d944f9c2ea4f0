// quillmere-report-sender: the process that uploads the program's native
// crash reports, started by the crash reporter with its end of a socket as
// descriptor 3. A fresh process instead of a copy of the program: the start
// neither copies the program's memory nor waits for the copy.

#include "crash_internal.hpp"

int main() { vlib::detail::run_report_helper(); }
