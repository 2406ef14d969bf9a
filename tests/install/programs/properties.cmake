# The installed programs, run from outside the tree: only where the Qt
# programs and the demos are built (no sanitizers: the installed programs
# are the release build's). They run on served devices, so they hold the
# device server's ports (which also keeps them from sharing their scratch
# install at once); the install and three programs on software GL take a
# while on a loaded machine.
if(TKL_SANITIZE OR NOT TKL_BUILD_QT OR NOT TARGET Talvana OR NOT TARGET marlo_core)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK devserver_ports TIMEOUT 900)
