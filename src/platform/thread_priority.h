// The order in which the kernel serves the player's own threads when the
// processors are short. On Linux every thread has a nice value of its own;
// lowering one is always allowed, raising one above the process needs a
// privilege most users lack. So the threads that must come first (render,
// engine, sound, window) keep the process's value and the bulk work (the
// decode workers) runs a few levels below it.
#pragma once

#include <climits>
#include <string>

namespace korvo {

// The calling thread's nice value (-20..19); INT_MIN when the kernel does
// not say.
int CallingThreadNice();

// Moves the calling thread `levels` nice levels below where it is (at most
// to 19, the lowest). False when the kernel refuses or `levels` is negative;
// the thread then keeps its priority.
bool LowerCallingThreadPriority(int levels);

// Names the calling thread, so that top -H, gdb and perf tell the player's
// threads apart; the kernel keeps at most 15 characters.
void NameCallingThread(const std::string& name);

}  // namespace korvo
