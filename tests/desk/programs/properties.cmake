# Window tests: they need the Qt programs, and they list every device the
# network transport finds, so they hold the device-server ports too.
if(NOT TKL_BUILD_QT)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
