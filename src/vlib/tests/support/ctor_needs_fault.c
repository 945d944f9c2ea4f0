/* A library that is fine itself but needs one whose constructor crashes. */

int ctor_fault_never_reached(void);

int ctor_needs_fault_value(void) { return ctor_fault_never_reached(); }
