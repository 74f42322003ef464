// SPDX-License-Identifier: MIT
#pragma once
// The keys of a standard input that is not a terminal: one byte a key. Pure, so that every
// platform's stream source and the tests share the one rule.
#include "keys.h"

namespace velmo {

// A line end of its own accepts the line; the LF of a CR LF pair is the key that does nothing.
class StreamKeyDecoder {
 public:
  Key Decode(unsigned char byte) {
    const bool lineFeedAlone = byte == ctrlbyte::kLineFeed && !afterCarriageReturn_;
    const Key key = CharKey(lineFeedAlone ? ctrlbyte::kEnter : byte);
    afterCarriageReturn_ = byte == ctrlbyte::kEnter;
    return key;
  }

 private:
  bool afterCarriageReturn_ = false;
};

}  // namespace velmo
