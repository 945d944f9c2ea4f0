/* Preloaded in front of setenv, putenv and unsetenv: each call is noted,
   with the program and how many threads the process had then, in the file
   QUILLMERE_SETENV_NOTES names. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Answers -1 when the count cannot be read. */
static int thread_count(void) {
  char status[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, status, sizeof status - 1);
  close(fd);
  if (n <= 0) return -1;
  status[n] = 0;
  const char* line = strstr(status, "\nThreads:");
  /* Skips the nine characters of the match, newline included; atoi passes over the blanks before
     the number. */
  return line ? atoi(line + 9) : -1;
}

/* Does nothing unless the variable names a file, and failures are silent, so the noted program
   still gets its real call. */
static void note(const char* call, const char* name) {
  const char* path = getenv("QUILLMERE_SETENV_NOTES");
  if (!path) return;
  char exe[4096];
  const ssize_t k = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[k > 0 ? k : 0] = 0;
  const char* program = strrchr(exe, '/') ? strrchr(exe, '/') + 1 : exe;
  char text[1024];
  const int len = snprintf(text, sizeof text, "%s %s %.200s threads=%d\n", program, call, name ? name : "",
                           thread_count());
  /* Append mode puts each line at the end, even when several processes share the file. */
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  /* snprintf returns the untruncated length, so the write is capped at 1023 bytes. */
  if (len > 0) (void)!write(fd, text, (size_t)len < sizeof text ? (size_t)len : sizeof text - 1);
  close(fd);
}

int setenv(const char* name, const char* value, int overwrite) {
  static int (*real)(const char*, const char*, int);
  /* RTLD_NEXT finds the definition after this one; a plain call would recurse. */
  if (!real) real = (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
  note("setenv", name);
  return real(name, value, overwrite);
}

int unsetenv(const char* name) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unsetenv");
  note("unsetenv", name);
  return real(name);
}

int putenv(char* text) {
  static int (*real)(char*);
  if (!real) real = (int (*)(char*))dlsym(RTLD_NEXT, "putenv");
  /* The text is the whole NAME=VALUE, of which 200 characters are noted. */
  note("putenv", text);
  return real(text);
}
