# The static directory is the front-end build output. With npm sources in web/
# it is produced by `npm run build`; otherwise web/public is copied as is.
set(ZENTAVO_STATIC_DIR ${CMAKE_SOURCE_DIR}/static)
if(EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  file(GLOB_RECURSE web_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/*
       ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/package.json ${CMAKE_SOURCE_DIR}/web/*.js ${CMAKE_SOURCE_DIR}/web/*.ts)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web.stamp
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build_web.sh ${CMAKE_SOURCE_DIR}/web ${ZENTAVO_STATIC_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web.stamp
    DEPENDS ${web_srcs}
    COMMENT "Building the front-end")
else()
  file(GLOB_RECURSE web_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/public/*)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web.stamp
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/web/public ${ZENTAVO_STATIC_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web.stamp
    DEPENDS ${web_srcs}
    COMMENT "Copying the front-end")
endif()
add_custom_target(web ALL DEPENDS ${CMAKE_BINARY_DIR}/web.stamp)
