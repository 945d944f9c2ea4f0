/* A library the crash tests load, call, unload and then jump into. */

int unload_probe_answer(void) { return 42; }
