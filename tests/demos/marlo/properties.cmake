# Marlo's tasks and application need the scene kit's haptics and
# rigid-body parts.
if(NOT TARGET marlo_core)
  set(TKL_DIR_SKIP ON)
endif()
