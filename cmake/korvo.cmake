# korvo_include_dir(FOLDER OUT): the include directory that shows src/FOLDER
# and nothing else: BUILD/include/FOLDER/ holds one symbolic link, FOLDER,
# to src/FOLDER, so "FOLDER/x.h" is found there and "other/x.h" is not.
function(korvo_include_dir folder out)
  set(dir ${PROJECT_BINARY_DIR}/include/${folder})
  set(link ${dir}/${folder})
  set(target ${PROJECT_SOURCE_DIR}/src/${folder})
  set(current "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  endif()
  if(NOT current STREQUAL target)
    file(REMOVE_RECURSE ${link})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# korvo_add_library(NAME SOURCES ... DEPS ...), called from src/<folder>/.
# The library sees its own folder's headers and those of the libraries it
# links (PUBLIC, so transitively), never the rest of src/: including a
# header of a folder it does not link fails to compile. DEPS are its real
# dependencies, the korvo_* libraries of the lower floors whose headers it
# includes among them.
function(korvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  korvo_include_dir(${folder} include_dir)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${include_dir})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KORVO_LIBRARIES ${name})
  set_property(TARGET ${name} PROPERTY KORVO_DEPS ${ARG_DEPS})
endfunction()

# korvo_check_library_deps(): after every folder is added, each korvo_*
# library a library links must be a target, or the link line would name a
# missing -lkorvo_x and its headers would not be found (KORVO_FOLDERS names
# a folder without the folders it stands on).
function(korvo_check_library_deps)
  get_property(libraries GLOBAL PROPERTY KORVO_LIBRARIES)
  foreach(library IN LISTS libraries)
    get_property(deps TARGET ${library} PROPERTY KORVO_DEPS)
    foreach(dep IN LISTS deps)
      if(dep MATCHES "^korvo_" AND NOT TARGET ${dep})
        string(REGEX REPLACE "^korvo_" "" folder ${dep})
        message(FATAL_ERROR "${library} links ${dep}: add ${folder} to KORVO_FOLDERS")
      endif()
    endforeach()
  endforeach()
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
