// The engine's SIGINT handler, chained in front of the interpreter's.
#include "module/interrupts.hpp"

#include <Python.h>
#include <signal.h>

#include "core/interrupt.hpp"

namespace {

struct sigaction passed_on;  // the handler the engine's passes each signal on to
// The interpreter's handler as first found (it installs the same one for every Python handler): only
// that one is chained again, never another library's, which may have chained the engine's own.
const void* interpreter_handler = nullptr;

void on_interrupt(int signal, siginfo_t* info, void* context) {
    interrupt::mark();
    if (passed_on.sa_flags & SA_SIGINFO) {
        passed_on.sa_sigaction(signal, info, context);
    } else {
        passed_on.sa_handler(signal);
    }
}

const void* handler_of(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) ? reinterpret_cast<const void*>(a.sa_sigaction)
                                     : reinterpret_cast<const void*>(a.sa_handler);
}

bool is_function(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) ? a.sa_sigaction != nullptr : a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

unsigned long main_thread() {
    static const unsigned long ident = [] {
        PyObject* threading = PyImport_ImportModule("threading");
        PyObject* main = threading != nullptr ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
        PyObject* id = main != nullptr ? PyObject_GetAttrString(main, "ident") : nullptr;
        const unsigned long value = id != nullptr ? PyLong_AsUnsignedLong(id) : 0;
        Py_XDECREF(id);
        Py_XDECREF(main);
        Py_XDECREF(threading);
        PyErr_Clear();
        return value;
    }();
    return ident;
}

}  // namespace

bool interrupt_raised() {
    interrupt::clear();
    return PyErr_CheckSignals() != 0;
}

bool take_interrupts() {
    if (PyThread_get_thread_ident() != main_thread()) return false;
    struct sigaction now;
    if (sigaction(SIGINT, nullptr, &now) != 0) return false;
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_interrupt) return true;
    if (!is_function(now)) return false;  // the default ends the process, an ignored signal changes nothing
    if (interpreter_handler == nullptr) interpreter_handler = handler_of(now);
    if (handler_of(now) != interpreter_handler) return false;
    passed_on = now;  // the engine's handler is not installed, so nothing reads it meanwhile
    struct sigaction mine = now;
    mine.sa_flags |= SA_SIGINFO;
    mine.sa_sigaction = on_interrupt;
    return sigaction(SIGINT, &mine, nullptr) == 0;
}
