// Ctrl-C during a long engine call: the engine's signal handler marks the interrupt (core/interrupt.hpp)
// and passes the signal on to the interpreter's, so that the call stops at its next boundary and the
// interpreter's handler then raises KeyboardInterrupt (or does what the program asked of it).
#pragma once

// Whether a call made now may stop for an interrupt: on the interpreter's main thread (the one its
// signal handlers run on) where SIGINT has a handler of the interpreter's; the engine's handler is put in
// front of it first (again, where the program has set another since). Called with the interpreter lock.
bool take_interrupts();

// After a call stopped with code::interrupted: clears the mark and runs the interpreter's signal
// handlers. True when one raised (its exception is set: the caller raises it); false when the call is to
// go on (resumed or made again).
bool interrupt_raised();
