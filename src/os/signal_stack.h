// A stack of its own for the crash signals, per thread: a thread whose stack overflowed has
// no room left to run a handler on it.
#pragma once

namespace kv {

// Gives the calling thread an alternate signal stack, mapped now and unmapped when the thread
// ends. Harmless when called again on the same thread.
void SignalStackForThisThread();

}  // namespace kv
