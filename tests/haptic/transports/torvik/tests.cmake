# End to end through the real libusb against the consumer device's serial
# bridge emulated with umockdev (the emulator of the USB transports' tests).
# Runs under umockdev-wrapper, on its own: one testbed per process.
pkg_check_modules(TORVIK_UMOCKDEV IMPORTED_TARGET umockdev-1.0 glib-2.0 gobject-2.0)
find_program(TORVIK_UMOCKDEV_WRAPPER umockdev-wrapper)
if(TORVIK_UMOCKDEV_FOUND AND TORVIK_UMOCKDEV_WRAPPER)
  set(usb_emulator_dir ${CMAKE_CURRENT_LIST_DIR}/../usb/emulated)
  file(GLOB torvik_emulated_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/emulated/*.cpp)
  add_executable(e2e_torvik_emulated ${torvik_emulated_sources} ${usb_emulator_dir}/UsbEmulator.cpp)
  target_include_directories(e2e_torvik_emulated PRIVATE ${usb_emulator_dir})
  target_link_libraries(e2e_torvik_emulated PRIVATE tkl_testsupport PkgConfig::TORVIK_UMOCKDEV
                        PkgConfig::LIBUSB GTest::gtest_main)
  tkl_test_compile_options(e2e_torvik_emulated)
  add_test(NAME torvik_emulated COMMAND ${TORVIK_UMOCKDEV_WRAPPER} $<TARGET_FILE:e2e_torvik_emulated>)
  # The preload library comes before the sanitizer runtime.
  set_tests_properties(torvik_emulated PROPERTIES LABELS unit RUN_SERIAL TRUE TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=1:detect_leaks=0")
endif()
