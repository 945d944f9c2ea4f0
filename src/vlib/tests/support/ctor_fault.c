/* A library whose constructor writes through a null pointer: a broken
   library that crashes while the loader opens it. */

/* Read at run time, so the compiler cannot see the null. */
int* volatile ctor_fault_target = 0;

__attribute__((no_sanitize("undefined"))) static void ctor_fault_write(volatile int* at) { *at = 1; }

__attribute__((constructor)) static void ctor_fault_run(void) { ctor_fault_write(ctor_fault_target); }

int ctor_fault_never_reached(void) { return 7; }
