// SPDX-License-Identifier: MIT
#pragma once
// The keys that finished escape sequences name, by terminal family: the tables the key decoder's
// state machine looks a sequence up in once it has all of it.
#include <cstdint>
#include <string_view>

#include "keys.h"

namespace velmo {

// The key of a CSI (introducer '[') or SS3 ('O') sequence: its parameter bytes, its final byte,
// whether an Esc came before it (Alt), and whether it is the Linux console's Esc [ [ form of F1 to
// F5. A sequence that names nothing of ours is a dropped key.
Key SequenceKey(char introducer, std::string_view params, std::uint8_t final, bool alt,
                bool linuxFunction);

}  // namespace velmo
