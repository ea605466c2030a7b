# Pages of an installed program: "<prefix>/bin/valdrin" has the resource directory
# "<prefix>/share/valdrin", whose "dist" the web server's folder search takes. (The
# build tree's "_up_/dist" link is made in assets.cmake.)
include(GNUInstallDirs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/dist/ DESTINATION ${CMAKE_INSTALL_DATADIR}/valdrin/dist OPTIONAL)
