// ODE's process and thread set-up and the routing of its reports.
#include "ode/OdeSetup.h"

#include <ode/ode.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

void defaultHandler(cODEReportKind kind, int code, const char *text) {
  const char *what = kind == cODEReportKind::kError ? "error" : kind == cODEReportKind::kDebug ? "internal error" : "message";
  std::fprintf(stderr, "kit ode %s %d: %s\n", what, code, text);
}

std::atomic<cODEReportHandler> g_handler{&defaultHandler};

void route(cODEReportKind kind, int code, const char *msg, va_list ap) {
  // No allocation: ODE may report from the haptics thread.
  char text[512];
  std::vsnprintf(text, sizeof text, msg ? msg : "", ap);
  g_handler.load()(kind, code, text);
}

void onError(int code, const char *msg, va_list ap) { route(cODEReportKind::kError, code, msg, ap); }
void onDebug(int code, const char *msg, va_list ap) { route(cODEReportKind::kDebug, code, msg, ap); }
void onMessage(int code, const char *msg, va_list ap) { route(cODEReportKind::kMessage, code, msg, ap); }

}  // namespace

void cODESetReportHandler(cODEReportHandler handler) { g_handler.store(handler ? handler : &defaultHandler); }

void cODEInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    dSetErrorHandler(&onError);
    dSetDebugHandler(&onDebug);
    dSetMessageHandler(&onMessage);
    dInitODE2(0);
  });
}

bool cODEPrepareThread() {
  thread_local bool ready = false;
  if (ready) return true;
  cODEInit();
  // ODE frees a thread's data itself when the thread ends.
  ready = dAllocateODEDataForThread(dAllocateMaskAll) != 0;
  return ready;
}
