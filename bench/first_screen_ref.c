// SPDX-License-Identifier: MIT
/* The reference for the start-up benchmark: the least a program can do to show a screen. It
   writes the bytes it is given in one write, then waits for a key as Velmo does. */
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char c;
  if (argc < 2) return 2;
  if (write(1, argv[1], strlen(argv[1])) < 0) return 1;
  return read(0, &c, 1) == 1 ? 0 : 1;
}
