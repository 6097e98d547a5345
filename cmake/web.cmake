# The browser build (KIRVEL_WEB, the `web` preset): the programs and the emulated PC compiled to
# WebAssembly with emscripten, into a static folder (build-web/site) with the page. Tests,
# benchmarks and the DOS build are left out; the host glue is pc/web's instead of pc/host's SDL
# and terminal parts. Build-time generators (the demo module, the demos' sounds) are compiled with
# emscripten too and run under node; the font converter needs zlib, so it is built with the host
# compiler.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "KIRVEL_WEB needs emscripten's toolchain: cmake --preset web (or emcmake cmake)")
endif()
set(KIRVEL_TESTS OFF CACHE BOOL "" FORCE)
set(KIRVEL_BENCH OFF CACHE BOOL "" FORCE)
set(KIRVEL_DOS OFF CACHE BOOL "" FORCE)
set(KIRVEL_SITE_DIR ${CMAKE_BINARY_DIR}/site)
# emcmake runs the generators with `node --experimental-wasm-threads`, which newer node refuses.
list(REMOVE_ITEM CMAKE_CROSSCOMPILING_EMULATOR --experimental-wasm-threads)

# C++ exceptions end a run (MachineStop, program exit): they must be caught in the wasm too.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
# Link-time optimisation: the platform layer's small accessors (far memory, ports) inline into
# the programs' loops as they do natively within one file.
add_compile_options(-flto)
add_link_options(-flto)
# WebAssembly's 128-bit vectors (every current browser has them): the mixer's vector render kernel.
# Bulk memory: memset and memcpy as single instructions (the oscilloscope's bars are short fills).
add_compile_options(-msimd128 -mbulk-memory)
add_link_options(-msimd128 -mbulk-memory)

# Generators run at build time under node, with the host's files.
function(kirvel_web_build_tool target)
  # Synchronous compilation: emscripten 3.1.6 would fetch() the wasm, which newer node refuses.
  target_link_options(${target} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1
    -sWASM_ASYNC_COMPILATION=0)
endfunction()

# One program for the page: NAME.js and NAME.wasm in the site folder. The generated main only
# hands the program and its needs to pc::WebMain; the page calls it with the host command line.
function(kirvel_web_program name info paced modules)
  set(main ${CMAKE_BINARY_DIR}/generated/web_main_${name}.cpp)
  kirvel_write_main(${main} pc/web/web_main.h pc::WebMain ${info} ${paced} ${modules})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARGN} platform_runtime pc_host)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIRVEL_SITE_DIR})
  target_link_options(${name} PRIVATE ${KIRVEL_WEB_LINK_OPTIONS}
    -sEXPORT_NAME=kirvel_${name})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/pc/web/asyncify_remove.json)
  set_property(GLOBAL APPEND PROPERTY KIRVEL_WEB_PROGRAMS ${name})
endfunction()

# What every program's wasm is linked with: ASYNCIFY lets the host loop's waits yield to the
# browser. It instruments every function that may be on the stack when the page yields, and with
# indirect calls (the bus's port handlers, clock events, sinks) that is nearly all of them.
# pc/web/asyncify_remove.json names the hot ones that never are: the devices and the sound sinks
# run inside a port access or a clock event after the machine's attention check (they never
# reach a host tick), the mixer's render kernels touch only memory that charges no bus time, and
# a host tick inside a video memory access (Machine::MemoryAccessAttention) does not yield, so
# that the drawing code under it is left out too.
set(KIRVEL_WEB_LINK_OPTIONS
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 -sASYNCIFY_REMOVE=@${CMAKE_SOURCE_DIR}/pc/web/asyncify_remove.json
  -sMODULARIZE=1 -sENVIRONMENT=web -sINVOKE_RUN=0 -sEXIT_RUNTIME=0
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sFORCE_FILESYSTEM=1
  "-sEXPORTED_RUNTIME_METHODS=['callMain','FS']"
  "-sEXPORTED_FUNCTIONS=['_main','_kirvel_web_key','_kirvel_web_stop','_kirvel_web_char']"
  --closure=0)
