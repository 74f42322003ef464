// SPDX-License-Identifier: MIT
// Feeds the key decoder arbitrary bytes at arbitrary times and checks what must hold for any input.
//
// The input is pairs of bytes: a gap, then a byte that arrives after that gap; a byte left over at
// the end, when odd, says that the display's questions were asked at time 0. A gap byte below 200
// is a gap of 0 to 49 ms (the bytes belong together); from 200 to 239 it is 50 ms to 830 ms, which
// ends a lone Esc but not a control string; from 240 on it is 1 s or more. An odd gap byte also
// asks for a Tick halfway through the gap, as a waiting key source would make.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "key_decoder.h"
#include "keys.h"

namespace {

using velmo::Key;
using velmo::KeyDecoder;
using velmo::KeyKind;

using velmo::fuzz::Check;

struct Arrival {
  std::uint8_t byte;
  std::int64_t gapMs;
  bool tickHalfway;
};

bool IsOurExtendedCode(std::uint8_t c) {
  return c == 3 || c == 15 || (c >= 16 && c <= 25) || (c >= 30 && c <= 38) ||
         (c >= 44 && c <= 50) || (c >= 59 && c <= 68) || (c >= 71 && c <= 73) || c == 75 ||
         c == 77 || (c >= 79 && c <= 140);
}

constexpr std::int64_t kFar = 100 * KeyDecoder::kEscTimeoutMs;

// The bytes at their real times, with the Ticks a key source would make.
std::vector<Key> RunTimed(const std::vector<Arrival>& input, bool asked) {
  KeyDecoder d;
  if (asked) d.AwaitAnswers(0);
  std::vector<Key> out;
  std::int64_t now = 0;
  for (const Arrival& a : input) {
    if (a.tickHalfway) {
      const std::int64_t at = now + a.gapMs / 2;
      const std::optional<std::int64_t> deadline = d.Deadline();
      const std::size_t before = out.size();
      d.Tick(at, out);
      if (!deadline || at < *deadline)
        Check(out.size() == before, "Tick before the deadline gave keys");
    }
    now += a.gapMs;
    const std::size_t before = out.size();
    const std::optional<Key> last = before > 0 ? std::optional<Key>(out.back()) : std::nullopt;
    d.Feed(a.byte, now, out);
    Check(out.size() >= before && (!last || out[before - 1] == *last),
          "Feed took back keys it had given");
    const std::optional<std::int64_t> deadline = d.Deadline();
    Check(!deadline || *deadline == now + KeyDecoder::kEscTimeoutMs ||
              *deadline == now + KeyDecoder::kStringTimeoutMs,
          "the deadline is neither 50 ms nor 1 s after the last byte");
  }
  d.Tick(now + kFar, out);
  Check(!d.Deadline(), "something still pending after a Tick far in the future");
  return out;
}

// The same bytes, each run of bytes that came less than 50 ms apart fed at one moment, and no
// Tick at all: only whether a gap reached one of the two timeouts may matter. (Not while answers
// are awaited, which ends at a moment of its own.)
std::vector<Key> RunInBursts(const std::vector<Arrival>& input) {
  KeyDecoder d;
  std::vector<Key> out;
  std::int64_t burstAt = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::int64_t gap = input[i].gapMs;
    if (i > 0 && gap >= KeyDecoder::kEscTimeoutMs) {
      burstAt += gap >= KeyDecoder::kStringTimeoutMs ? KeyDecoder::kStringTimeoutMs
                                                     : KeyDecoder::kEscTimeoutMs;
    }
    d.Feed(input[i].byte, burstAt, out);
  }
  d.Tick(burstAt + kFar, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool asked = size % 2 == 1 && (data[size - 1] & 1) != 0;
  std::vector<Arrival> input;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t g = data[i];
    const std::int64_t gap = g < 200   ? g % KeyDecoder::kEscTimeoutMs
                             : g < 240 ? 50 + (g - 200) * 20
                                       : 1000 + (g - 240) * 100;
    input.push_back({data[i + 1], gap, (g & 1) != 0});
  }

  const std::vector<Key> timed = RunTimed(input, asked);
  Check(timed.size() <= input.size(), "more keys than bytes");
  for (const Key& k : timed) {
    switch (k.kind) {
      case KeyKind::kChar:
        Check(k.code != 127, "a char key 127 (Backspace is 8)");
        break;
      case KeyKind::kExtended:
        Check(IsOurExtendedCode(k.code), "an extended code not ours");
        break;
      default:
        Check(k.code == 0, "a key with no code carries one");
        break;
    }
  }
  if (!asked) Check(RunInBursts(input) == timed, "the keys depend on how the bytes were split");
  return 0;
}
