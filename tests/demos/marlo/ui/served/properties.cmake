# Marlo's window on a device of this system served by the loopback device
# server: where the Qt programs and the kit are built, one test at a time
# on the server's ports.
if(NOT TKL_BUILD_QT OR NOT TKL_BUILD_KIT OR TKL_SANITIZE)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
