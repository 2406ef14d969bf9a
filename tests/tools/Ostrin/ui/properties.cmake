# Window tests: they need the Qt programs, and they list every device the
# network transport finds, so they hold the device-server ports too.
if(NOT TKL_BUILD_QT)
  set(TKL_DIR_SKIP ON)
endif()
# Initialisations over the network go as fast as the machine lets the
# regulation exchange with the server: a loaded one needs minutes.
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports TIMEOUT 900)
