// The Open Dynamics Engine as the kit uses it: initialised once per
// process, its per-thread data made on every thread that steps or collides,
// and its error, debug and message reports routed to one handler.
//
// ODE ends the process itself after an error or a debug report (a failed
// internal check); a message is a warning and the program goes on. The
// default handler writes each report to standard error; tests install one
// that turns reports into failures.
#ifndef KIT_ODE_ODESETUP_H
#define KIT_ODE_ODESETUP_H

enum class cODEReportKind { kError, kDebug, kMessage };
using cODEReportHandler = void (*)(cODEReportKind kind, int code, const char *text);

// Initialises ODE once per process (later calls do nothing) and routes its
// reports to the handler.
void cODEInit();
// Makes ODE's data for the calling thread once (cheap afterwards). False
// when ODE refused; the thread must then not step or collide.
bool cODEPrepareThread();
// Replaces the report handler (null: the default). Any thread.
void cODESetReportHandler(cODEReportHandler handler);

#endif
