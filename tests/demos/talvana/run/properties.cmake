# Runs the Talvana program itself: only where it is built (see talvana.cmake),
# and one test at a time may hold the loopback device server's ports. The
# tests time what the user sees on a software-rendered screen (a message
# within a second of a device's loss, the haptic rate of each scene): they
# run with no other test beside them.
if(NOT TARGET Talvana)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports RUN_SERIAL TRUE)
