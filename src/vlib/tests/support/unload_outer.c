/* A test library with a library of its own behind it. */

int unload_inner_answer(void);

int unload_outer_answer(void) { return 7 * unload_inner_answer(); }
