/* The plug-in: its entry writes through a null pointer, as a codec does on
   its first hostile file. */

/* Read at run time, so the compiler cannot see the null. */
int* volatile plugin_fault_target = 0;

__attribute__((no_sanitize("undefined"))) static int plugin_fault_write(volatile int* at) {
  *at = 1;
  return *at;
}

int plugin_entry(void) { return plugin_fault_write(plugin_fault_target); }
