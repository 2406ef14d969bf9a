# End-to-end tests of the USB transports through the real libusb against
# controllers emulated with umockdev. They need the umockdev preload
# library from process start, so the executable runs under
# umockdev-wrapper, on its own (one testbed per process).
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0 glib-2.0 gobject-2.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER)
  file(GLOB usb_emulated_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/emulated/*.cpp)
  add_executable(e2e_usb_emulated ${usb_emulated_sources})
  target_include_directories(e2e_usb_emulated PRIVATE ${CMAKE_CURRENT_LIST_DIR}/emulated)
  target_link_libraries(e2e_usb_emulated PRIVATE tkl_testsupport PkgConfig::UMOCKDEV
                        PkgConfig::LIBUSB GTest::gtest_main)
  tkl_test_compile_options(e2e_usb_emulated)
  add_test(NAME usb_emulated COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:e2e_usb_emulated>)
  # The preload library comes before the sanitizer runtime.
  set_tests_properties(usb_emulated PROPERTIES LABELS unit RUN_SERIAL TRUE TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=1:detect_leaks=0")
else()
  message(STATUS "umockdev not found: emulated USB tests are not built")
endif()
