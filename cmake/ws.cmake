# Tests of the hub WebSocket server with Node's `ws` clients (tests/node holds the
# npm packages; scripts/deps.sh installs them).
if(VALDRIN_TESTS)
  file(GLOB VALDRIN_WS_NODE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ws/*.test.cjs)
  foreach(src ${VALDRIN_WS_NODE_TESTS})
    get_filename_component(name ${src} NAME_WE)
    add_test(NAME node.ws.${name} COMMAND node --test ${src})
    set_tests_properties(node.ws.${name} PROPERTIES TIMEOUT 120
      ENVIRONMENT "VALDRIN_BUILD_DIR=${CMAKE_BINARY_DIR};NODE_PATH=${CMAKE_SOURCE_DIR}/tests/node/node_modules")
  endforeach()
endif()
