# What `cmake --install` puts in place: the program, its pages and its launcher entry.
include(GNUInstallDirs)
install(TARGETS valdrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed without its debugging data (over 100 MB of it in a RelWithDebInfo build),
# with or without `cmake --install --strip`; the build tree keeps it.
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:valdrin>\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endif()
# Pages of an installed program: "<prefix>/bin/valdrin" has the resource directory
# "<prefix>/share/valdrin", whose "dist" the web server's folder search takes. (The
# build tree's "_up_/dist" link is made in assets.cmake.)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/dist/ DESTINATION ${CMAKE_INSTALL_DATADIR}/valdrin/dist OPTIONAL)
# Linux uses of the application icons: the launcher entry and its icon sizes.
install(FILES ${CMAKE_SOURCE_DIR}/icons/com.valdrin.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.valdrin.app.png)
endforeach()
