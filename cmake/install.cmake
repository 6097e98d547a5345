# Installation: the programs, the demo module, the DOS executables, the documents, the manual pages
# and shell completion, laid out by GNUInstallDirs; and the Debian package (cpack -G DEB).
# Installed programs find their data relative to their own location (bin/../share/kirvel), so the
# prefix can be moved.
include(GNUInstallDirs)

get_property(kirvel_programs GLOBAL PROPERTY KIRVEL_PROGRAMS)
set(KIRVEL_PROGRAM_NAMES "")
foreach(p IN LISTS kirvel_programs)
  string(REGEX REPLACE ":.*" "" name "${p}")
  list(APPEND KIRVEL_PROGRAM_NAMES ${name})
endforeach()

install(TARGETS ${KIRVEL_PROGRAM_NAMES} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KIRVEL_DEMO_MODULE} DESTINATION ${CMAKE_INSTALL_DATADIR}/kirvel)
if(KIRVEL_DOS)
  foreach(name IN LISTS KIRVEL_PROGRAM_NAMES)
    string(TOUPPER ${name} exe)
    install(FILES ${CMAKE_BINARY_DIR}/dos/${exe}.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/kirvel/dos COMPONENT dos)
  endforeach()
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.png"
  PATTERN "man" EXCLUDE)
install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The package's change log, compressed as Debian keeps it.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/docs/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/changelog)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages: the options from each program's --help (help2man), the rest hand-written in
# docs/man/NAME.h2m. The demos and dmacopy share kirvel(1).
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  set(man_pages "")
  foreach(page veldra morella kestrin probax kirvel)
    set(program ${page})
    if(page STREQUAL "kirvel")
      set(program kirvel3)
    endif()
    set(include ${CMAKE_SOURCE_DIR}/docs/man/${page}.h2m)
    add_custom_command(OUTPUT ${man_dir}/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}> -DPAGE=${page}
              -DINCLUDE=${include} -DOUT=${man_dir}/${page}.1 -P ${CMAKE_SOURCE_DIR}/cmake/make_man.cmake
      COMMAND ${GZIP} -9nf ${man_dir}/${page}.1
      DEPENDS ${program} ${include} ${CMAKE_SOURCE_DIR}/cmake/make_man.cmake
      COMMENT "Manual page ${page}(1)")
    list(APPEND man_pages ${man_dir}/${page}.1.gz)
  endforeach()
  add_custom_target(man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Each demo's name and dmacopy open kirvel(1).
  foreach(name IN LISTS KIRVEL_PROGRAM_NAMES)
    if(name MATCHES "^kirvel[0-9]+$" OR name STREQUAL "dmacopy")
      install(CODE "file(CREATE_LINK kirvel.1.gz
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${name}.1.gz\" SYMBOLIC)")
    endif()
  endforeach()
else()
  message(STATUS "help2man or gzip not found: no manual pages (scripts/bootstrap installs help2man)")
endif()

# Shell completion of the host options, read from each program's own --help when completing.
foreach(name IN LISTS KIRVEL_PROGRAM_NAMES)
  install(FILES scripts/completion/kirvel.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${name})
endforeach()
install(FILES scripts/completion/_kirvel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# The Debian package: kirvel_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kirvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KIRVEL developers <kirvel-devel@lists.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sound Blaster DMA programs for DOS on an emulated PC")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A package of real-mode DOS programs for the Sound Blaster family (1.x, 2.0,
Pro and 16): an S3M module player library with two front ends (veldra, an
oscilloscope on VGA; morella, music in the background while a shell runs),
nine DMA demonstration programs (kirvel3 to kirvel12), a DMA
memory-to-memory test (dmacopy), a VOC converter (kestrin) and a DSP probe
(probax).

Every program runs on an emulated PC of its own (memory, ports, 8237 DMA,
8259 interrupt controllers, VGA, Sound Blaster DSP and mixer, BIOS, DOS and
EMS services), with sound, a window or the terminal, WAV recording and
screenshots.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL2 is opened at run time for the window, live sound and format conversion; without it the
# programs still run on the terminal, silent, and write WAV files: so it is recommended, not required.
# libpng likewise, for screenshots only.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0, libpng16-16")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
