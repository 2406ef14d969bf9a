# The scenes are built only where the program is (no sanitizers, and the
# resource generator present).
if(NOT TARGET talvana_scenes)
  set(TKL_DIR_SKIP ON)
endif()

