# Marlo's window and program, where the Qt programs are built. The window
# shares the desk's generated icon and logo (the about box), and both Qt
# and the resource helpers come from cmake/qt.cmake, which runs after the
# kit's programs: the targets are made once the whole tree is read.
function(marlo_add_window)
  if(NOT TKL_BUILD_QT OR NOT TARGET marlo_core)
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/demos/marlo)
  tkl_qrc(marlo desk Brevo/qx.ico=qx.ico qx.ico logo-sdk-white.png)
  # A library, so that tests can drive the window in process, and a thin
  # main.
  add_library(marlo_window STATIC ${dir}/Marlo.cpp ${dir}/Marlo.h ${dir}/Marlo.ui
    ${dir}/glwidget.cpp ${dir}/glwidget.h ${marlo_SOURCE})
  set_target_properties(marlo_window PROPERTIES AUTOMOC ON AUTOUIC ON
    AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/desk)
  # The window's header holds its form: users of the header see the form's
  # generated header too, made before they compile.
  target_include_directories(marlo_window PUBLIC ${dir} ${PROJECT_BINARY_DIR}/marlo_window_autogen/include)
  target_link_libraries(marlo_window PUBLIC marlo_core Qt5::Widgets)
  add_dependencies(marlo_window resources_desk)

  add_executable(Marlo ${dir}/main.cpp)
  # The program contains both SDK layers, as the other programs do.
  target_link_libraries(Marlo PRIVATE marlo_window tkr_static)
  add_dependencies(Marlo marlo_window_autogen)
  install(TARGETS Marlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
cmake_language(DEFER CALL marlo_add_window)
