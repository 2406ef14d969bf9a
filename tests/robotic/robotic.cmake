# Every robotic test program runs without real-time scheduling.
set(TKL_DIR_TEST_SOURCES ${PROJECT_SOURCE_DIR}/tests/robotic/NoRealTime.cpp)
