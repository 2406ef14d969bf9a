# Label fonts are drawn at build time from Carlito, a free font
# metric-compatible with Calibri (Debian's fonts-crosextra-carlito, which
# scripts/deps installs): the scene kit's built-in font by tkl-fontgen, the
# demos' title font by the resource generator. Both draw with FreeType.
include_guard(GLOBAL)
find_package(Freetype REQUIRED)
find_file(TKL_CARLITO_TTF Carlito-Regular.ttf
  PATHS /usr/share/fonts /usr/local/share/fonts
  PATH_SUFFIXES truetype/crosextra crosextra truetype/carlito carlito truetype
  DOC "Carlito-Regular.ttf: the labels' fonts are drawn from it"
  NO_DEFAULT_PATH)
if(NOT TKL_CARLITO_TTF OR NOT EXISTS "${TKL_CARLITO_TTF}")
  message(FATAL_ERROR "Carlito-Regular.ttf was not found (TKL_CARLITO_TTF is '${TKL_CARLITO_TTF}'): the scene "
    "kit's label fonts are drawn from it at build time. Install the package fonts-crosextra-carlito "
    "(scripts/deps does), or give the file with -DTKL_CARLITO_TTF=/path/to/Carlito-Regular.ttf.")
endif()

# The generator runs during the build: it is built without the sanitizers
# and fuzzing instrumentation the rest of a checking build gets.
add_executable(tkl-fontgen ${PROJECT_SOURCE_DIR}/tools/resgen/font/fontgen.cpp
  ${PROJECT_SOURCE_DIR}/tools/resgen/font/FontRaster.cpp)
target_link_libraries(tkl-fontgen PRIVATE Freetype::Freetype)
if(TKL_SANITIZE OR TKL_BUILD_FUZZ)
  target_compile_options(tkl-fontgen PRIVATE -fno-sanitize=all)
  target_link_options(tkl-fontgen PRIVATE -fno-sanitize=all)
endif()

# tkl_builtin_font(TARGET NAME PIXELS): compiles the font drawn at PIXELS
# pixels to the em into TARGET as the byte array NAME (and NAMESize).
function(tkl_builtin_font target name pixels)
  set(out ${PROJECT_BINARY_DIR}/fonts/${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/fonts
    COMMAND tkl-fontgen --cxx ${name} ${TKL_CARLITO_TTF} ${pixels} ${out}
    DEPENDS tkl-fontgen ${TKL_CARLITO_TTF}
    COMMENT "Drawing ${name} from ${TKL_CARLITO_TTF} at ${pixels} pixels" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
