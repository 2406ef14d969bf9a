# The program serves on the fixed loopback port 28596: one test at a time
# may hold it.
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
