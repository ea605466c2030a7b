# The desktop shell: the operator window on GTK 3 + WebKitGTK 4.1. epoxy (a dependency
# of GTK) reads the GL renderer to choose the web view's compositing.
if(VALDRIN_SHELL)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 epoxy)
  valdrin_module(shell DEPENDS config serve main platform)
  target_link_libraries(valdrin_shell PUBLIC PkgConfig::WEBKIT)
endif()
