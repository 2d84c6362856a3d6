# korvo_add_library(NAME folder SOURCES ... DEPS ...)
function(korvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# korvo_add_test(NAME SOURCES ... DEPS ... [LABELS ...])
# Every test runs with the offscreen Qt platform and no sound card needed;
# KORVO_PLAYER and KORVO_CLIP point at the built executables.
function(korvo_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Thread-checker builds: the suppression list, except in folders built
  # plain (the fixture tools).
  get_property(link_opts DIRECTORY PROPERTY LINK_OPTIONS)
  if(TARGET korvo_thread_checker AND link_opts MATCHES "sanitize=thread")
    target_link_libraries(${name} PRIVATE korvo_thread_checker)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Paths of the built programs reach the tests as compile definitions.
  target_compile_definitions(${name} PRIVATE
    KORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVO_BUILD_DIR="${PROJECT_BINARY_DIR}")
  if(TARGET korvo-player)
    target_compile_definitions(${name} PRIVATE KORVO_PLAYER_PATH="$<TARGET_FILE:korvo-player>")
    add_dependencies(${name} korvo-player)
  endif()
  if(TARGET korvo-clip)
    target_compile_definitions(${name} PRIVATE KORVO_CLIP_PATH="$<TARGET_FILE:korvo-clip>")
    add_dependencies(${name} korvo-clip)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
