# These tests serve devices on the fixed loopback ports 28596 and 28597:
# one test at a time may hold them.
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
