# The Qt programs (the desk Veldra and the initialisation tool Ostrin) and
# the build-time resource generator whose files they embed.
#
# Their logic lives in Qt-free libraries (veldra_core, ostrin_core) that
# every build has, sanitizer builds included; the windows, the forms and
# the generator need Qt and are left out of sanitizer builds by default
# (Debian's Qt is not built for the thread sanitizer).
set(TKL_QT_DEFAULT ON)
if(TKL_SANITIZE)
  set(TKL_QT_DEFAULT OFF)
endif()
option(TKL_BUILD_QT "Build the Qt programs and the resource generator" ${TKL_QT_DEFAULT})

file(GLOB VELDRA_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/desk/core/*.cpp)
add_library(veldra_core STATIC ${VELDRA_CORE_SOURCES})
target_include_directories(veldra_core PUBLIC ${PROJECT_SOURCE_DIR}/desk/core)
target_link_libraries(veldra_core PUBLIC tkr_static Threads::Threads)

file(GLOB OSTRIN_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/Ostrin/core/*.cpp)
add_library(ostrin_core STATIC ${OSTRIN_CORE_SOURCES})
target_include_directories(ostrin_core PUBLIC ${PROJECT_SOURCE_DIR}/tools/Ostrin/core)
target_link_libraries(ostrin_core PUBLIC veldra_core)

if(NOT TKL_BUILD_QT)
  return()
endif()
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)

# ---------------------------------------------------------------- resources
# tkl-resgen FAMILY DIR writes a family's files; tkl_resources(FAMILY files...)
# runs it at build time into ${TKL_RESOURCE_DIR}/FAMILY and makes the target
# resources_FAMILY. A new family is one source file in tools/resgen/, one
# line in its main.cpp and one call here.
file(GLOB TKL_RESGEN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/resgen/*.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/fonts.cmake)
add_executable(tkl-resgen ${TKL_RESGEN_SOURCES} ${PROJECT_SOURCE_DIR}/tools/resgen/font/FontRaster.cpp)
target_include_directories(tkl-resgen PRIVATE ${PROJECT_SOURCE_DIR}/tools/resgen/font)
find_package(JPEG REQUIRED)
target_link_libraries(tkl-resgen PRIVATE Qt5::Gui Freetype::Freetype JPEG::JPEG)
# The demos' title font is drawn from the same font as the kit's.
target_compile_definitions(tkl-resgen PRIVATE TKL_TITLE_FONT="${TKL_CARLITO_TTF}")
set(TKL_RESOURCE_DIR ${PROJECT_BINARY_DIR}/resources)

function(tkl_resources family)
  set(dir ${TKL_RESOURCE_DIR}/${family})
  set(outputs "")
  foreach(f ${ARGN})
    list(APPEND outputs ${dir}/${f})
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:tkl-resgen> ${family} ${dir}
    DEPENDS tkl-resgen
    COMMENT "Generating the ${family} resources" VERBATIM)
  add_custom_target(resources_${family} ALL DEPENDS ${outputs})
  set(TKL_RESOURCES_${family} ${outputs} PARENT_SCOPE)
endfunction()

# tkl_qrc(NAME PREFIX FAMILY "alias=file[:compress]"...) compiles a Qt
# resource collection of generated files into NAME_SOURCE (a .cpp to add to
# a target; Q_INIT_RESOURCE(NAME) registers it).
function(tkl_qrc name family)
  set(dir ${TKL_RESOURCE_DIR}/${family})
  set(qrc ${PROJECT_BINARY_DIR}/qrc/${name}.qrc)
  set(body "<RCC>\n  <qresource prefix=\"/\">\n")
  set(deps "")
  foreach(entry ${ARGN})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 file)
    list(LENGTH parts n)
    set(attrs "")
    if(n GREATER 1)
      set(attrs " compress=\"9\" threshold=\"0\"")
    endif()
    # "alias=file": the file under another name (a path of its own).
    set(alias ${file})
    if(file MATCHES "^([^=]+)=(.+)$")
      set(alias ${CMAKE_MATCH_1})
      set(file ${CMAKE_MATCH_2})
    endif()
    string(APPEND body "    <file alias=\"${alias}\"${attrs}>${dir}/${file}</file>\n")
    list(APPEND deps ${dir}/${file})
  endforeach()
  string(APPEND body "  </qresource>\n</RCC>\n")
  tkl_write_if_changed(${qrc} "${body}")
  set(out ${PROJECT_BINARY_DIR}/qrc/qrc_${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND Qt5::rcc --name ${name} --output ${out} ${qrc}
    DEPENDS ${qrc} ${deps} VERBATIM)
  set(${name}_SOURCE ${out} PARENT_SCOPE)
endfunction()

tkl_resources(desk qx.ico logo-sdk-white.png logo-qx-black.png logo-qx-white.png
  VarnokHandle.obj VarnokHandle.mtl VeldraHandle.obj VeldraHandle.mtl)
tkl_qrc(desk desk qx.ico logo-sdk-white.png logo-qx-black.png logo-qx-white.png
  VarnokHandle.obj:z VarnokHandle.mtl)
tkl_qrc(ostrin desk qx.ico logo-sdk-white.png)
# The demonstration programs' resources: the family's directory is their
# "resources/" tree.
tkl_resources(demos images/background.png images/qx.png images/micro.png images/sand.png
  images/whitefoam.jpg images/aqua.png images/blackstone.jpg images/palette.jpg images/paper.jpg
  images/ground.jpg images/shadow.png images/spheremap-2.jpg images/spheremap-3.jpg
  images/spheremap-4.jpg images/spheremap-5.jpg fonts/calibri-48.fnt models/box/box.obj
  models/base/base.obj models/base/base.mtl)
# Installed as the data directory's "resources/" tree, where the installed
# Talvana and Marlo find them.
foreach(f ${TKL_RESOURCES_demos})
  file(RELATIVE_PATH rel ${TKL_RESOURCE_DIR}/demos ${f})
  get_filename_component(sub ${rel} DIRECTORY)
  install(FILES ${f} DESTINATION ${TKL_DATA_INSTALL_DIR}/resources/${sub})
endforeach()

# ---------------------------------------------------------------- windows
# Each window is a library (so that tests can drive it in process) and a
# thin main.
file(GLOB VELDRA_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/desk/*.cpp
  ${PROJECT_SOURCE_DIR}/desk/*.h ${PROJECT_SOURCE_DIR}/desk/*.ui)
list(REMOVE_ITEM VELDRA_SOURCES ${PROJECT_SOURCE_DIR}/desk/main.cpp)
add_library(veldra_window STATIC ${VELDRA_SOURCES} ${desk_SOURCE})
set_target_properties(veldra_window PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(veldra_window PUBLIC ${PROJECT_SOURCE_DIR}/desk)
target_link_libraries(veldra_window PUBLIC veldra_core Qt5::Widgets kit_scene tools_resources)

add_executable(Veldra ${PROJECT_SOURCE_DIR}/desk/main.cpp)
target_link_libraries(Veldra PRIVATE veldra_window)
# The wrist view reads its tool from the working directory, and else from
# beside the program: put the handle there.
add_custom_command(TARGET Veldra POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TKL_RESOURCE_DIR}/desk/VeldraHandle.obj
          ${TKL_RESOURCE_DIR}/desk/VeldraHandle.mtl $<TARGET_FILE_DIR:Veldra>)
add_dependencies(Veldra resources_desk)

file(GLOB OSTRIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/Ostrin/*.cpp
  ${PROJECT_SOURCE_DIR}/tools/Ostrin/*.h ${PROJECT_SOURCE_DIR}/tools/Ostrin/*.ui)
list(REMOVE_ITEM OSTRIN_SOURCES ${PROJECT_SOURCE_DIR}/tools/Ostrin/main.cpp)
add_library(ostrin_window STATIC ${OSTRIN_SOURCES} ${ostrin_SOURCE})
set_target_properties(ostrin_window PROPERTIES AUTOMOC ON AUTOUIC ON
  AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/desk)
target_include_directories(ostrin_window PUBLIC ${PROJECT_SOURCE_DIR}/tools/Ostrin)
target_link_libraries(ostrin_window PUBLIC ostrin_core Qt5::Widgets)

add_executable(Ostrin ${PROJECT_SOURCE_DIR}/tools/Ostrin/main.cpp)
target_link_libraries(Ostrin PRIVATE ostrin_window)

install(TARGETS Veldra Ostrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TKL_RESOURCE_DIR}/desk/VeldraHandle.obj ${TKL_RESOURCE_DIR}/desk/VeldraHandle.mtl
  DESTINATION ${TKL_DATA_INSTALL_DIR})
