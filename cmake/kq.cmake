# Helpers shared by the build files.

# Directories below ROOT that hold headers, for the include path.
function(kq_header_dirs out root)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${root}/*.h)
  set(dirs ${root})
  foreach(h IN LISTS headers)
    get_filename_component(d ${h} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Keeps the sources that belong to this configuration: files ending in
# _Win32.cpp and the kqDX8_ layer are Windows-only, files ending in _Host.cpp
# are the host's stand-ins for them.
function(kq_filter_platform out)
  set(files ${ARGN})
  if(KQ_WIN32)
    list(FILTER files EXCLUDE REGEX "_Host\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "(_Win32\\.cpp|/kqDX8_[^/]*\\.cpp|_wintest\\.cpp)$")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# kq_add_test(NAME name SOURCES ... [LIBS ...] [LOCK resource ...] [NO_MAIN])
# One executable, one CTest entry (a Wine start costs about a second, so test
# cases are not registered one by one). Each test runs in its own scratch
# folder so that files it writes (the log, fixtures) never collide.
function(kq_add_test)
  cmake_parse_arguments(T "NO_MAIN" "NAME" "SOURCES;LIBS;LOCK" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main GTest::gmock)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kq_options)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set(work ${CMAKE_BINARY_DIR}/testwork/${T_NAME})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${work})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${KQ_TEST_ENV}" TIMEOUT 600)
  if(T_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCK}")
  endif()
endfunction()

if(KQ_WIN32)
  set(KQ_TEST_ENV
    "KQ_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "KQ_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "KQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
else()
  set(KQ_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "KQ_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "KQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
