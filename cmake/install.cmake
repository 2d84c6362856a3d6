# Installing the player like a desktop program: the two programs, a desktop
# entry, the icon at every hicolor size, a man page for each program, and a
# Debian package of all of it (`make package`).
include(GNUInstallDirs)
# Installing and packaging take what is built and build nothing: the
# Makefile's install and package targets build first, and the package test
# runs cpack while other tests use the build tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_SKIP_PACKAGE_ALL_DEPENDENCY ON)

set(KORVO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KORVO_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# The icon is drawn at each size from the same art as skin bitmap 128, so
# small sizes stay sharp and large ones are not blown-up pixels.
set(KORVO_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(korvo-icon-gen ${KORVO_PACKAGING_DIR}/icon_gen.cpp ${PROJECT_SOURCE_DIR}/res/skins/skin_art.cpp)
target_include_directories(korvo-icon-gen PRIVATE ${PROJECT_SOURCE_DIR}/res)
target_link_libraries(korvo-icon-gen PRIVATE Qt6::Gui)
set(KORVO_ICONS "")
foreach(size IN LISTS KORVO_ICON_SIZES)
  list(APPEND KORVO_ICONS ${KORVO_PACKAGING_OUT}/icons/hicolor/${size}x${size}/apps/korvo-player.png)
endforeach()
add_custom_command(
  OUTPUT ${KORVO_ICONS}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:korvo-icon-gen> ${KORVO_PACKAGING_OUT}/icons
  DEPENDS korvo-icon-gen
  COMMENT "Drawing the application icons"
  VERBATIM)

# Man pages carry the project's version and are installed compressed, as
# Debian keeps them (-n: no time stamp, so the package is reproducible).
set(KORVO_MAN_PAGES "")
foreach(page korvo-player.1 korvo-clip.1)
  configure_file(${KORVO_PACKAGING_DIR}/${page} ${KORVO_PACKAGING_OUT}/${page} @ONLY)
  add_custom_command(
    OUTPUT ${KORVO_PACKAGING_OUT}/${page}.gz
    COMMAND gzip -9nf -k ${KORVO_PACKAGING_OUT}/${page}
    DEPENDS ${KORVO_PACKAGING_OUT}/${page}
    COMMENT "Compressing the man page ${page}"
    VERBATIM)
  list(APPEND KORVO_MAN_PAGES ${KORVO_PACKAGING_OUT}/${page}.gz)
endforeach()
add_custom_target(korvo-desktop-files ALL DEPENDS ${KORVO_ICONS} ${KORVO_MAN_PAGES})

foreach(program korvo-player korvo-clip)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${KORVO_PACKAGING_DIR}/korvo-player.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${KORVO_PACKAGING_OUT}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${KORVO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its library dependencies come from dpkg-shlibdeps;
# the fonts are named here because the player asks fontconfig for them by
# name (Arial → Liberation Sans, Tahoma → DejaVu Sans) and no library
# depends on them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvo-player)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvo Player developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for multi-channel CCTV backup clips")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvo Player plays backup clips of multi-channel CCTV recorders: split"
    "views of up to 32 channels with the recorder's time on every picture,"
    "fast and reverse play, snapshots, printing, and export of time ranges to"
    "AVI files with subtitles of the recorded time. It also checks clips and"
    "describes them on the command line. korvo-clip makes clips from H.264 and"
    "H.265 streams.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-dejavu-core")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The players' exported functions live in the dynamic symbol table, which
# stripping keeps.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# The package, installed on a fresh minimal Debian, plays a clip there.
# Needs root, debootstrap and the Debian archive; skips (77) without them.
# Sanitizer builds would package instrumented programs: not tested there.
if(NOT KORVO_SANITIZE AND NOT KORVO_FUZZ AND TARGET korvo-player AND TARGET korvo-clip)
  add_test(NAME deb_package_test COMMAND ${PROJECT_SOURCE_DIR}/scripts/deb-test ${PROJECT_BINARY_DIR})
  set_tests_properties(deb_package_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS "chroot;network")
endif()
