# Programs built on the haptic layer.
add_executable(haptic-demo ${PROJECT_SOURCE_DIR}/tools/haptic-demo/main.cpp)
target_link_libraries(haptic-demo PRIVATE tkl)
