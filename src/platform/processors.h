// How busy the machine's processors are, as the kernel sees them now: for
// work that a second thread speeds up only when a processor is free for it.
#pragma once

namespace korvo {

// Processors this process may run on (its affinity mask); at least 1.
int UsableProcessorCount();

// Threads of the whole system running or ready to run at this moment, the
// caller included (/proc/loadavg); -1 when the kernel does not say.
int RunnableThreadCount();

// The runnable count of a /proc/loadavg line ("0.52 0.58 0.59 3/457
// 12345": 3); -1 when the line is not of that form.
int ParseRunnableThreads(const char* loadavg);

}  // namespace korvo
