# Runs the Talvana program itself: only where it is built (no sanitizers),
# and one test at a time may hold the loopback device server's ports.
if(TKL_SANITIZE OR NOT TKL_BUILD_KIT)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
