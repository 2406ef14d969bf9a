# The robotic tests' shared set-up.
include(${PROJECT_SOURCE_DIR}/tests/robotic/robotic.cmake)
