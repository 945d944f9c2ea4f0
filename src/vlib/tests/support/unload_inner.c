/* A library another test library needs, so that both leave together. */

int unload_inner_answer(void) { return 6; }
