# Build flavours
#   win32  : i686-w64-mingw32, the shipped 32-bit binaries; compiled and checked
#            statically (never run: this host cannot execute 32-bit code).
#   win64  : x86_64-w64-mingw32, Oskarel and the test build of everything;
#            tests run under wine64 through CMAKE_CROSSCOMPILING_EMULATOR.
#   native : the host compiler; only platform-free code (wire codecs) with
#            sanitizers and fuzz targets.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(TAVREX_FLAVOUR win32)
  else()
    set(TAVREX_FLAVOUR win64)
  endif()
else()
  set(TAVREX_FLAVOUR native)
endif()
message(STATUS "Tavrex build flavour: ${TAVREX_FLAVOUR}")

set(TAVREX_WIN32 OFF)
set(TAVREX_WIN64 OFF)
set(TAVREX_NATIVE OFF)
if(TAVREX_FLAVOUR STREQUAL "win32")
  set(TAVREX_WIN32 ON)
elseif(TAVREX_FLAVOUR STREQUAL "win64")
  set(TAVREX_WIN64 ON)
else()
  set(TAVREX_NATIVE ON)
endif()

# Tests are built in the win64 and native flavours.
set(TAVREX_TESTS OFF)
if(TAVREX_WIN64 OR TAVREX_NATIVE)
  set(TAVREX_TESTS ON)
  enable_testing()
endif()

if(TAVREX_WIN32 OR TAVREX_WIN64)
  # Windows targets of ours: Win2000+ API level, no runtime DLLs to ship.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501 WINVER=0x0501)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Warning policy for our own targets (not third-party code).
function(tavrex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVREX_WIN32)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Native flavour: sanitizers for everything that links the target, and coverage
# hooks so that fuzz targets can steer through it. Nothing in the Windows flavours.
function(tavrex_native_checks target)
  if(TAVREX_NATIVE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# GoogleTest from Debian's sources.
if(TAVREX_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# tavrex_add_test(NAME <name> COMMAND <target> [args...] [NETWORK] [GUI] [TIMEOUT s])
#   NETWORK: the test uses the private test LAN (fake units, broadcasts); such
#            tests never run in parallel with each other.
#   GUI:     the test opens windows (needs the Xvfb display of the test run).
# In the win64 flavour ctest starts the target through wine64.
function(tavrex_add_test)
  cmake_parse_arguments(T "NETWORK;GUI" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set(env "WINEDEBUG=-all")
  set(labels "")
  if(T_NETWORK)
    set_property(TEST ${T_NAME} APPEND PROPERTY RESOURCE_LOCK test_lan)
    list(APPEND labels network)
  endif()
  if(T_GUI)
    list(APPEND labels gui)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  if(labels)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# tavrex_add_gtest(<target> SOURCES ... LIBS ... [NETWORK] [GUI])
# One executable, one ctest entry; GoogleTest prints the per-case results.
function(tavrex_add_gtest target)
  cmake_parse_arguments(T "NETWORK;GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} gmock gtest_main)
  tavrex_warnings(${target})
  set(flags "")
  if(T_NETWORK)
    list(APPEND flags NETWORK)
  endif()
  if(T_GUI)
    list(APPEND flags GUI)
  endif()
  if(T_TIMEOUT)
    list(APPEND flags TIMEOUT ${T_TIMEOUT})
  endif()
  tavrex_add_test(NAME ${target} COMMAND ${target} ${flags})
endfunction()

# Static checks of built 32-bit binaries run as host scripts (no emulator).
# tavrex_add_host_test(NAME <name> COMMAND <program> [args...])
function(tavrex_add_host_test)
  cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
endfunction()

if(TAVREX_WIN32)
  enable_testing()
endif()

# tavrex_add_fuzz(<target> SOURCES ... LIBS ... SECONDS <n>)
# A libFuzzer target (native flavour) that ctest runs for n seconds; any crash,
# sanitizer report or hang fails the test.
function(tavrex_add_fuzz target)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  tavrex_warnings(${target})
  math(EXPR limit "${F_SECONDS} * 2 + 60")
  tavrex_add_test(NAME ${target} TIMEOUT ${limit}
    COMMAND ${target} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
endfunction()
