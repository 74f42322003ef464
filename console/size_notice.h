// SPDX-License-Identifier: MIT
#pragma once
// The notice a terminal too small for the screen shows instead of a cut screen.
#include <string>
#include <vector>

namespace velmo {

// The lines of the notice on a terminal of columns x rows, each at most columns wide, at most
// rows of them.
std::vector<std::string> SizeNotice(int columns, int rows);

}  // namespace velmo
