# Installing vidkeep as a desktop program (`cmake --install`), and the .deb that CPack makes of
# the same files. Included at the end of the top CMakeLists.txt, once every target exists.
#
# Installed: the window `vidkeep` and the command-line `vidkeep-cli`, and on Linux the menu entry,
# the AppStream metainfo and the icon in four sizes. Tests and the test stand-in stay out.

include(GNUInstallDirs)

# Installing and packing take the build as it is and never start a build themselves (CPack runs
# the "preinstall" target, and the package test must not relink programs that other tests are
# running): build first, then install or pack. scripts/install-deb.sh does both.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(vidkeep_app_id io.github.vidkeep.Vidkeep)
set(vidkeep_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

if(TARGET vidkeep)
  # A window program: on Windows no console window opens beside it.
  set_target_properties(vidkeep PROPERTIES WIN32_EXECUTABLE ON)
  install(TARGETS vidkeep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  if(UNIX AND NOT APPLE)
    install(FILES ${vidkeep_packaging_dir}/${vidkeep_app_id}.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${vidkeep_packaging_dir}/${vidkeep_app_id}.metainfo.xml
      DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${vidkeep_packaging_dir}/icons/${vidkeep_app_id}.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 48 128 256)
      install(FILES ${vidkeep_packaging_dir}/icons/${vidkeep_app_id}-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${vidkeep_app_id}.png)
    endforeach()
  endif()
endif()

if(TARGET vidkeep-cli)
  install(TARGETS vidkeep-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# On Linux, what anyone may do with it: /usr/share/doc/vidkeep/copyright in Debian's
# machine-readable form, its licence text taken from LICENSE (one space in front of each line, a
# blank line written " .").
if(UNIX AND NOT APPLE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE vidkeep_license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" vidkeep_copyright_line "${vidkeep_license}")
  set(vidkeep_copyright_holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" vidkeep_license_text "${vidkeep_license}")
  string(STRIP "${vidkeep_license_text}" vidkeep_license_text)
  string(REPLACE "\n\n" "\n.\n" vidkeep_license_text "${vidkeep_license_text}")
  string(REPLACE "\n" "\n " vidkeep_license_text "${vidkeep_license_text}")
  configure_file(${vidkeep_packaging_dir}/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vidkeep)
endif()

# The package. On Linux a .deb (`cpack -G DEB` in the build folder); elsewhere a ZIP of the same
# install tree.
set(CPACK_PACKAGE_NAME vidkeep)
set(CPACK_PACKAGE_VENDOR "vidkeep developers")
set(CPACK_PACKAGE_CONTACT "vidkeep developers <vidkeep@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop program with three tabs: paste a share message and the video it points to, every
video a user posted, or every episode of a collection is written as MP4 files below the base
folder. vidkeep-cli does the same from a terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR ZIP)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The shared libraries the programs link (Qt, libcurl, the C and C++ runtimes) are found by
# dpkg-shlibdeps (package dpkg-dev) with their lowest versions. Added by hand: what is used
# without being linked. libcurl checks certificates against the system's authorities, which
# libcurl4 only recommends; Qt's own texts (menus, dialogs) in Chinese, whose translations the
# window loads at start. (Qt's X11 platform plugin comes with libqt6gui6 itself.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, qt6-translations-l10n")
# Every label and log line is Chinese; the file manager is opened through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils")

include(CPack)

# Builds the .deb from the finished build and checks its files, its declared dependencies, the
# menu entry and the metainfo (tests/package/check_deb.sh). Not in sanitizer and fuzzing builds,
# which are never packed.
if(VIDKEEP_BUILD_TESTS AND UNIX AND NOT APPLE AND TARGET vidkeep
   AND NOT VIDKEEP_SANITIZE AND NOT VIDKEEP_FUZZ)
  if(TARGET vidkeep-cli)
    set(vidkeep_package_programs vidkeep vidkeep-cli)
  else()
    set(vidkeep_package_programs vidkeep)
  endif()
  add_test(NAME package.deb
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_deb.sh
      ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${vidkeep_package_programs})
  set_tests_properties(package.deb PROPERTIES TIMEOUT 600)
endif()
