// SPDX-License-Identifier: MIT
// Terminal settings in `stty -g` form told apart field by field, for failure messages.
#include <termios.h>

#include <cstdio>
#include <cstdlib>

#include "tmux_harness.h"

namespace velmo::e2e {
namespace {

// Compares two terminal settings strings and spells out what changed between them. The strings are
// cut at their colons: the first four fields are flag words in hex, compared bit by bit against
// the name tables, and the fields after them are control characters, compared as text. Each helper
// appends its entries to one shared string, which stays empty when nothing differs.
struct Bit {
  tcflag_t mask;
  const char* name;
};
const Bit kIflagBits[] = {{IGNBRK, "ignbrk"},   {BRKINT, "brkint"}, {IGNPAR, "ignpar"},
                          {PARMRK, "parmrk"},   {INPCK, "inpck"},   {ISTRIP, "istrip"},
                          {INLCR, "inlcr"},     {IGNCR, "igncr"},   {ICRNL, "icrnl"},
                          {IXON, "ixon"},       {IXANY, "ixany"},   {IXOFF, "ixoff"},
                          {IMAXBEL, "imaxbel"}, {IUTF8, "iutf8"}};
const Bit kOflagBits[] = {
    {OPOST, "opost"}, {ONLCR, "onlcr"}, {OCRNL, "ocrnl"}, {ONOCR, "onocr"}, {ONLRET, "onlret"}};
const Bit kCflagBits[] = {{CSTOPB, "cstopb"}, {CREAD, "cread"}, {PARENB, "parenb"},
                          {PARODD, "parodd"}, {HUPCL, "hupcl"}, {CLOCAL, "clocal"}};
const Bit kLflagBits[] = {{ISIG, "isig"},       {ICANON, "icanon"}, {ECHO, "echo"},
                          {ECHOE, "echoe"},     {ECHOK, "echok"},   {ECHONL, "echonl"},
                          {NOFLSH, "noflsh"},   {TOSTOP, "tostop"}, {ECHOCTL, "echoctl"},
                          {ECHOPRT, "echoprt"}, {ECHOKE, "echoke"}, {IEXTEN, "iexten"}};

struct CcName {
  size_t index;
  const char* name;
};
const CcName kCcNames[] = {
    {VINTR, "intr"},       {VQUIT, "quit"},     {VERASE, "erase"}, {VKILL, "kill"},
    {VEOF, "eof"},         {VTIME, "time"},     {VMIN, "min"},     {VSTART, "start"},
    {VSTOP, "stop"},       {VSUSP, "susp"},     {VEOL, "eol"},     {VREPRINT, "rprnt"},
    {VDISCARD, "discard"}, {VWERASE, "werase"}, {VLNEXT, "lnext"}, {VEOL2, "eol2"}};

// Empty fields are kept: "a::b" gives three fields and an empty string gives one, so positions
// stay meaningful.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.emplace_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// With a = 8a3b and b = 8a31 the changed bits are a, which is icanon and echo, both gone in b:
// "lflag: -icanon -echo [8a3b -> 8a31]; ".
template <size_t N>
void DiffBits(const char* field, unsigned long a, unsigned long b, const Bit (&bits)[N],
              std::string& out) {
  if (a == b) return;
  out += field;
  out += ":";
  // Starts as all the changed bits and loses each one the table names. What is left, such as a
  // change of character size in cflag, is printed as a hex mask.
  unsigned long unnamed = a ^ b;
  for (const Bit& bit : bits) {
    if (((a ^ b) & bit.mask) == 0) continue;
    unnamed &= ~static_cast<unsigned long>(bit.mask);
    out += (b & bit.mask) ? " " : " -";
    out += bit.name;
  }
  if (unnamed) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " bits %lx", unnamed);
    out += buf;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, " [%lx -> %lx]; ", a, b);
  out += buf;
}

}  // namespace

std::string SttyDiff(std::string_view before, std::string_view after) {
  const auto a = Split(before, ':');
  const auto b = Split(after, ':');
  // Without four flag words and equal field counts the fields cannot be paired, so the strings are
  // only compared whole.
  if (a.size() < 4 || a.size() != b.size()) {
    return before == after ? "" : "unreadable settings";
  }
  const auto hex = [](const std::string& s) { return std::strtoul(s.c_str(), nullptr, 16); };
  std::string out;
  DiffBits("iflag", hex(a[0]), hex(b[0]), kIflagBits, out);
  DiffBits("oflag", hex(a[1]), hex(b[1]), kOflagBits, out);
  DiffBits("cflag", hex(a[2]), hex(b[2]), kCflagBits, out);
  DiffBits("lflag", hex(a[3]), hex(b[3]), kLflagBits, out);
  for (size_t k = 4; k < a.size(); ++k) {
    if (a[k] == b[k]) continue;
    // Control characters follow the four flag words, so field 4 is c_cc[0].
    const size_t index = k - 4;
    const char* name = nullptr;
    for (const CcName& cc : kCcNames) {
      if (cc.index == index) name = cc.name;
    }
    out += name ? std::string(name) : "cc[" + std::to_string(index) + "]";
    out += " " + a[k] + " -> " + b[k] + "; ";
  }
  // Every entry ends in "; ", so the last two characters are cut off.
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

}  // namespace velmo::e2e
