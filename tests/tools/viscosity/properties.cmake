# One test serves its device from the loopback device server on a fixed
# port that the network transport's tests use too.
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports)
