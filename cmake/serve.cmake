# The web server finds its pages in "_up_/dist" beside the executable first. In the
# build tree that folder is a link to the front end's build output, so build/valdrin
# serves ui/dist as soon as the front end is built (the link may dangle until then).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/_up_)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/_up_/dist AND NOT IS_SYMLINK ${CMAKE_BINARY_DIR}/_up_/dist)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/ui/dist ${CMAKE_BINARY_DIR}/_up_/dist SYMBOLIC)
endif()

# An installed tree is one folder: the program and, beside it, "dist" with the pages
# (found as "<resource directory>/dist"). `cmake --install build --prefix /opt/valdrin`.
# Deferred, because the program's target is made after this file is read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL install TARGETS valdrin RUNTIME DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/dist/ DESTINATION dist OPTIONAL)
