# These tests check what a granted or a refused real-time priority does, and
# start no thread that never sleeps: as root they see it granted.
set(TKL_DIR_KEEPS_REALTIME ON)
