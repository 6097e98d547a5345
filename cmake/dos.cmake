# The DOS build (-DKIRVEL_DOS=ON, in a build folder of its own): every program library is compiled
# a second time as 16-bit real-mode code, and every program is linked with the DOS side of the
# platform (platform/realmode/) into ${CMAKE_BINARY_DIR}/dos/NAME.EXE. The host build goes on as usual;
# `cmake --build . --target dos` builds only what the DOS programs need.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "KIRVEL_DOS needs g++ (16-bit code through -m16)")
endif()
enable_language(ASM)
find_program(KIRVEL_DOS_LD NAMES ld REQUIRED)

set(KIRVEL_DOS_OUTPUT ${CMAKE_BINARY_DIR}/dos)
set(KIRVEL_DOS_CXX_FLAGS -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -Os -fno-pic
  -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -mpreferred-stack-boundary=2
  -ffunction-sections -fdata-sections --param=min-pagesize=0 ${KIRVEL_WARNING_FLAGS})

# mkexe runs on the build machine: the ELF linked by exe.ld becomes an MZ .EXE.
add_executable(kirvel_mkexe EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/platform/realmode/mkexe.cpp)
target_link_libraries(kirvel_mkexe PRIVATE kirvel_warnings)

function(kirvel_dos_compile target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KIRVEL_DOS_CXX_FLAGS}> $<$<COMPILE_LANGUAGE:ASM>:-m16>)
  target_compile_definitions(${target} PRIVATE PLATFORM_DOS)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${KIRVEL_DOS_OUTPUT}/lib)
  add_dependencies(${target} kirvel_dos_generated)
endfunction()

# Generated headers that program code includes; filled in by kirvel_dos_finish.
add_custom_target(kirvel_dos_generated)

add_library(kirvel_dos STATIC EXCLUDE_FROM_ALL
  ${CMAKE_SOURCE_DIR}/platform/realmode/start.S
  ${CMAKE_SOURCE_DIR}/platform/realmode/platform_dos.cpp
  ${CMAKE_SOURCE_DIR}/platform/realmode/support.cpp)
kirvel_dos_compile(kirvel_dos)

# Called by kirvel_program_library: the same sources as a 16-bit archive NAME_dos.
function(kirvel_dos_library name)
  add_library(${name}_dos STATIC EXCLUDE_FROM_ALL ${ARGN})
  kirvel_dos_compile(${name}_dos)
endfunction()

# Called by kirvel_add_program: NAME.EXE from the program's libraries and the program information
# symbol INFO. The link itself is set up in kirvel_dos_finish, once every library is known.
function(kirvel_dos_program name info)
  kirvel_dos_executable(${name} ${info} ${KIRVEL_DOS_OUTPUT} ${ARGN})
endfunction()

# NAME.EXE in folder `out` (deliverables in dos/, test tools in dos/tools/).
function(kirvel_dos_executable name info out)
  set(main ${CMAKE_BINARY_DIR}/generated/dosmain_${name}.cpp)
  file(WRITE ${main}.in
    "#include \"platform/realmode/start.h\"\n"
    "extern const platform::ProgramInfo ${info};\n"
    "extern \"C\" [[noreturn]] void kirvel_dos_main() { platform::dosbuild::Start(${info}); }\n")
  configure_file(${main}.in ${main} COPYONLY)
  add_library(${name}_dosmain STATIC EXCLUDE_FROM_ALL ${main})
  kirvel_dos_compile(${name}_dosmain)
  string(REPLACE ";" "," libs "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY KIRVEL_DOS_PROGRAMS "${name}:${info}:${out}:${libs}")
endfunction()

# The audio comparison of the DOSBox checks runs on the build machine.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KIRVEL_DOS_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(kirvel_audiocmp ${CMAKE_SOURCE_DIR}/tests/dosbox/audiocmp.cpp)
target_link_libraries(kirvel_audiocmp PRIVATE kirvel_warnings PkgConfig::KIRVEL_DOS_SNDFILE)
set_target_properties(kirvel_audiocmp PROPERTIES EXCLUDE_FROM_ALL ON)
add_executable(kirvel_makevoc EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/dosbox/makevoc.cpp)
target_link_libraries(kirvel_makevoc PRIVATE kirvel_warnings kirvel_test_support)

# Test tools that run beside the programs in DOSBox.
kirvel_dos_library(keyfeed_tool ${CMAKE_SOURCE_DIR}/tests/dosbox/keyfeed.cpp)
kirvel_dos_executable(keyfeed kKeyfeedProgram ${KIRVEL_DOS_OUTPUT}/tools keyfeed_tool platform_runtime platform_services)
kirvel_dos_library(dosrun_tool ${CMAKE_SOURCE_DIR}/tests/dosbox/dosrun.cpp)
kirvel_dos_executable(dosrun kDosrunProgram ${KIRVEL_DOS_OUTPUT}/tools dosrun_tool platform_runtime platform_services)

# The program libraries a host target links, directly or through other program libraries.
function(kirvel_dos_closure out)
  get_property(known GLOBAL PROPERTY KIRVEL_PROGRAM_LIBRARIES)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(NOT TARGET ${lib}_dos OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib IN_LIST known)
      get_target_property(deps ${lib} LINK_LIBRARIES)
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(kirvel_dos_finish)
  # Program code includes generated headers through interface libraries (the demos' sounds):
  # their build steps come first.
  get_property(known GLOBAL PROPERTY KIRVEL_PROGRAM_LIBRARIES)
  foreach(lib IN LISTS known)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(TARGET ${dep})
        get_target_property(type ${dep} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(steps ${dep} MANUALLY_ADDED_DEPENDENCIES)
          if(steps)
            add_dependencies(kirvel_dos_generated ${steps})
          endif()
        endif()
      endif()
    endforeach()
  endforeach()

  set(all "")
  get_property(programs GLOBAL PROPERTY KIRVEL_DOS_PROGRAMS)
  foreach(entry IN LISTS programs)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 info)
    list(GET entry 2 out)
    list(GET entry 3 libs)
    string(REPLACE "," ";" libs "${libs}")
    kirvel_dos_closure(closure ${libs})
    set(archives "")
    set(targets "")
    foreach(lib IN LISTS closure)
      list(APPEND archives $<TARGET_FILE:${lib}_dos>)
      list(APPEND targets ${lib}_dos)
    endforeach()
    string(TOUPPER ${name} upper)
    set(elf ${KIRVEL_DOS_OUTPUT}/elf/${upper}.elf)
    set(exe ${out}/${upper}.EXE)
    add_custom_command(OUTPUT ${exe}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KIRVEL_DOS_OUTPUT}/elf ${out}
      COMMAND ${KIRVEL_DOS_LD} -m elf_i386 --gc-sections --no-check-sections -u _start
        -T ${CMAKE_SOURCE_DIR}/platform/realmode/exe.ld -Map=${elf}.map -o ${elf}
        --start-group $<TARGET_FILE:${name}_dosmain> ${archives} $<TARGET_FILE:kirvel_dos> --end-group
      COMMAND kirvel_mkexe ${elf} ${info} ${exe}
      DEPENDS kirvel_dos ${name}_dosmain ${CMAKE_SOURCE_DIR}/platform/realmode/exe.ld kirvel_mkexe ${archives} ${targets}
      COMMENT "Linking DOS program ${upper}.EXE"
      VERBATIM)
    list(APPEND all ${exe})
  endforeach()
  add_custom_target(dos ALL DEPENDS ${all})
  add_dependencies(dos kirvel_audiocmp kirvel_makevoc)
endfunction()
