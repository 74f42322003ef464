// SPDX-License-Identifier: MIT
#pragma once
// The keys of a standard input that is not a terminal: one byte a key. Pure, so that every
// platform's stream source and the tests share the one rule.
#include "keys.h"

namespace velmo {

// A line end of its own accepts the line; the LF of a CR LF pair is the key that does nothing.
class StreamKeys {
 public:
  Key Next(unsigned char byte) {
    const Key key = CharKey(byte == 10 && !afterCarriageReturn_ ? 13 : byte);
    afterCarriageReturn_ = byte == 13;
    return key;
  }

 private:
  bool afterCarriageReturn_ = false;
};

}  // namespace velmo
