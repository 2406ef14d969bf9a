# The skeleton's long seeded runs are among the suite's slowest tests:
# started first, they do not trail the rest of the run.
set(TKL_DIR_TEST_PROPERTIES COST 1000)
