// SPDX-License-Identifier: MIT
#pragma once
// Signals: the handlers only record the signal (a flag, and a byte in a self-pipe to wake the
// wait); the key loop acts on it, since every wait of the program goes through a key source. A
// stop is left pending where the system can watch it (Linux), and made only when the terminal is
// put back.
// Crash signals restore the terminal in the handler itself and are raised again.
#include <functional>
#include <string>
#include <string_view>

namespace velmo {

// What the key loop does with signals and Ctrl+Z.
struct SignalHooks {
  std::function<void()> resized;  // SIGWINCH: draw everything again in the new size
  std::function<void()> suspend;  // before a stop (Ctrl+Z or SIGTSTP): put the terminal back
  std::function<void()> resumed;  // running again after any stop: raw mode, size, a full repaint
};

namespace signals {
// Installs the handlers of every signal that would end the process (and of resize, stop and
// continue), then makes the self-pipe. The handlers come first, so that whatever fails after
// them the terminal is put back. crashRestore is written to crashFd by the handler of a crash
// signal, before the terminal modes are reset and the signal is raised again. Returns what went
// wrong, or an empty text.
std::string Install(std::string_view crashRestore, int crashFd);
// Where the crash handler writes its restore string, once the output is known.
void SetCrashOutput(int crashFd);
// Replaces the crash handler's restore string (a copy is kept), as the display learns more of the
// terminal.
void SetCrashRestore(std::string_view crashRestore);
// The read end of the self-pipe: readable when a signal came.
int WatchFd();
// Readable while a stop (SIGTSTP) waits to be acted on, where stops are watched apart from the
// self-pipe; -1 elsewhere.
int StopFd();
// A signal has been recorded and not yet acted on.
bool Pending();
// The first recorded signal that ends the program, or 0; nothing else is acted on.
int Ending();
// Acts on every signal recorded so far; a terminating one throws ProgramEnd. Several resizes and
// resumes that came together are one repaint.
void Dispatch(const SignalHooks& hooks);
// Stops the program as the terminal's suspend key would: the terminal put back first, raw mode
// and a full repaint once it runs again. wholeGroup: the terminal would stop every process of
// our group (Ctrl+Z); a SIGTSTP sent to us stops only us.
void Suspend(const SignalHooks& hooks, bool wholeGroup);
// While the exit writes to a descriptor whose writes block in the kernel (the shell's own, when
// the terminal could not be opened again): SIGALRM every periodMs makes such a write return, so
// that the writer can look at its time limit and at the signals that came. Its handler records
// nothing. Stopped again, and the handler before it put back, by StopInterruptingWrites.
void InterruptWritesEvery(int periodMs);
void StopInterruptingWrites();
// Whether sig was ignored when the program started (nohup, a background job of a plain shell):
// such a signal stays ignored.
bool IgnoredAtStart(int sig);
}  // namespace signals

}  // namespace velmo
