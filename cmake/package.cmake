# Installation and the Debian package (scripts/package.sh builds it).
#
# Included at the end of the top-level CMakeLists.txt, once every program
# target exists. A program that this build does not make is simply left out,
# so the rules also work for a build without the window.
#
# The package is configured with -DCMAKE_INSTALL_PREFIX=/usr and
# -DMORVANE_SELF_UPDATE=OFF: an installed package is updated by apt, and a
# launcher replacing its own files under /usr would fight the package
# manager (and lacks the rights to).

include_guard(GLOBAL)
include(GNUInstallDirs)

set(MORVANE_APP_ID com.brenikmorvane.launcher)
set(MORVANE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)

foreach(program morvane-launcher morvane morvane-publish)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Menu entry, software-centre description and icons only come with the
# window: without it there is nothing for them to start.
if(TARGET morvane-launcher)
  install(FILES ${MORVANE_PACKAGING_DIR}/${MORVANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${MORVANE_PACKAGING_DIR}/${MORVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # packaging/icons/hicolor/<size>/apps/<id>.(png|svg), drawn by ui/art/make_icons.sh.
  install(DIRECTORY ${MORVANE_PACKAGING_DIR}/icons/hicolor
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
          FILES_MATCHING PATTERN "${MORVANE_APP_ID}.png" PATTERN "${MORVANE_APP_ID}.svg")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brenik Morvane")
set(CPACK_PACKAGE_CONTACT "Morvane Launcher developers <launcher@brenikmorvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs, updates and starts the Brenik Morvane game")
# Lines kept short: dpkg shows the description as it is written.
set(CPACK_PACKAGE_DESCRIPTION [[
The Morvane Launcher installs, updates, repairs and starts the Brenik
Morvane game client, and shows its news and server status. It comes with
morvane, the same launcher for the terminal, and morvane-publish, the tool
that publishes game releases.]])
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.brenikmorvane.com/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # morvane-launcher_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link come from dpkg-shlibdeps; CPack appends what
# it finds to the Depends below. Those list only what is linked: the web
# process also needs Mesa's drivers at run time and aborts without them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri")

# A source archive (make package_source) holds the sources only, not build
# folders, installed npm packages or benchmark inputs of several GiB.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build/" "/node_modules/" "/ui/dist/" "/ui/src/lib/contract[.]gen[.]ts$" "/bench/results/")

include(CPack)
