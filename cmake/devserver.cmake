# tkl-devserver: the loopback device server of the test support code as a
# program, to try the SDK's programs without hardware.
add_executable(tkl-devserver ${PROJECT_SOURCE_DIR}/tools/tkl-devserver/main.cpp)
target_link_libraries(tkl-devserver PRIVATE tkl_testsupport Threads::Threads)
