# These tests give up real-time scheduling themselves, in child processes,
# and must see it granted before (as root).
set(TKL_DIR_KEEPS_REALTIME ON)
