/* A library whose constructor ends the process with status 3. */

#include <stdlib.h>

__attribute__((constructor)) static void ctor_exit_run(void) { exit(3); }

int ctor_exit_never_reached(void) { return 7; }
