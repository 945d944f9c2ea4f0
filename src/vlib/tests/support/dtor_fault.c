/* A library whose destructor writes through a null pointer: it crashes when
   it is closed, or when the process ends with it still loaded. */

/* Read at run time, so the compiler cannot see the null. */
int* volatile dtor_fault_target = 0;

__attribute__((no_sanitize("undefined"))) static void dtor_fault_write(volatile int* at) { *at = 1; }

__attribute__((destructor)) static void dtor_fault_run(void) { dtor_fault_write(dtor_fault_target); }

int dtor_fault_loaded(void) { return 7; }
