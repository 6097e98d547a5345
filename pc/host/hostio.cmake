# The host glue's outside libraries and the text mode's font, added to pc_host (included from
# this folder's CMakeLists.txt).
if(NOT host_library)
  set(host_library pc_host)
endif()
find_package(SDL2 REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

# The character generator is converted at build time, so the programs need no font at run time.
set(KIRVEL_CONSOLE_FONT /usr/share/consolefonts/default8x16.psf.gz CACHE FILEPATH
    "8x16 console font (PSF) with every code page 437 glyph")
if(NOT EXISTS ${KIRVEL_CONSOLE_FONT})
  message(FATAL_ERROR "${KIRVEL_CONSOLE_FONT} is missing: install Debian's console-data (scripts/bootstrap)")
endif()
add_executable(font_gen fontgen/font_gen.cpp fontgen/psf.cpp ${CMAKE_SOURCE_DIR}/pc/core/cp437.cpp)
target_link_libraries(font_gen PRIVATE ZLIB::ZLIB kirvel_warnings)
set_target_properties(font_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(font_cpp ${CMAKE_BINARY_DIR}/generated/font8x16.cpp)
add_custom_command(OUTPUT ${font_cpp}
  COMMAND font_gen ${KIRVEL_CONSOLE_FONT} ${font_cpp}
  DEPENDS font_gen ${KIRVEL_CONSOLE_FONT}
  COMMENT "Converting ${KIRVEL_CONSOLE_FONT} to the text mode font")
target_sources(${host_library} PRIVATE ${font_cpp})
# SDL is loaded at run time (sdl_lib.cpp), only when a window, live sound or a conversion needs
# it; its headers are enough here.
get_target_property(sdl_includes SDL2::SDL2 INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(${host_library} SYSTEM PUBLIC ${sdl_includes})
# libpng too is opened at run time (png.cpp), at the first screenshot: its headers are enough.
get_target_property(png_includes PNG::PNG INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(${host_library} SYSTEM PUBLIC ${png_includes})
target_link_libraries(${host_library} PUBLIC ${CMAKE_DL_LIBS})
