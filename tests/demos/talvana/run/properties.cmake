# Runs the Talvana program itself: only where it is built (see talvana.cmake),
# and one test at a time may hold the loopback device server's ports.
if(NOT TARGET Talvana)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
