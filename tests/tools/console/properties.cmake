# The console programs on a pseudo-terminal: the tests time how soon a
# program ends after a request (a second), and the robotic tools' twins
# keep two threads busy on a device that answers at once. On a busy machine
# either side may wait seconds for a core, so they run with no other test
# beside them.
set(TKL_DIR_TEST_PROPERTIES RUN_SERIAL TRUE)
