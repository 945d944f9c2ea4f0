/* Preloaded in front of the X calls that put a window's pixels on screen:
   the first of them, the viewer's first paint, faults. */

#include <stddef.h>
#include <sys/mman.h>

static void fault_here(void) {
  /* A page without access: the write faults for certain. */
  volatile unsigned char* page = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  page[0x10] = 1;
}

/* Never return, so the real signatures' arguments and results do not matter. */
void xcb_put_image(void) { fault_here(); }
void xcb_put_image_checked(void) { fault_here(); }
void xcb_shm_put_image(void) { fault_here(); }
void xcb_shm_put_image_checked(void) { fault_here(); }
