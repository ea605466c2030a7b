# The desktop shell: the operator window on GTK 3 + WebKitGTK 4.1.
if(VALDRIN_SHELL)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 epoxy)
  file(GLOB VALDRIN_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
  add_library(valdrin_shell STATIC ${VALDRIN_SHELL_SOURCES})
  target_link_libraries(valdrin_shell PUBLIC valdrin_core PkgConfig::WEBKIT)
endif()
