// SPDX-License-Identifier: MIT
#pragma once

// Terminal settings written the way `stty -g` writes them, so the pane wrapper's records and
// `stty -g -F <tty>` taken from outside can be compared as plain strings.

#include <termios.h>

#include <cstdio>
#include <string>

namespace velmo::e2e {

inline std::string SttyText(const termios& t) {
  char buf[64];
  std::string out;
  std::snprintf(buf, sizeof buf, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(t.c_iflag),
                static_cast<unsigned long>(t.c_oflag), static_cast<unsigned long>(t.c_cflag),
                static_cast<unsigned long>(t.c_lflag));
  out += buf;
  for (cc_t c : t.c_cc) {
    std::snprintf(buf, sizeof buf, ":%lx", static_cast<unsigned long>(c));
    out += buf;
  }
  return out;
}

}  // namespace velmo::e2e
