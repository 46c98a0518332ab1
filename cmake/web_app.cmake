# The web application (app/ui/app/): its npm build runs inside the build tree and its output is
# embedded into the UI library. The sources are copied to <binary dir>/web, where `npm ci` puts
# node_modules and Vite writes dist/, so two build folders of one checkout never share a file and
# the source tree stays clean. npm's cache lives there too: nothing is kept outside the tree.
# The built files are compressed once here (gzip and brotli, with Node's zlib) and embedded beside
# their plain forms.

find_program(VELUNOR_NODE node REQUIRED)
find_program(VELUNOR_NPM npm REQUIRED)

# velunor_web_app(TARGET <library> SOURCE <app folder>)
# Sets VELUNOR_WEB_DIR (the build copy) in the caller's scope.
function(velunor_web_app)
  cmake_parse_arguments(W "" "TARGET;SOURCE" "" ${ARGN})
  set(src ${W_SOURCE})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/web)
  set(VELUNOR_WEB_DIR ${dir} PARENT_SCOPE)
  # For tests elsewhere that drive chromium with the application's playwright-core.
  set_property(GLOBAL PROPERTY VELUNOR_WEB_DIR ${dir})
  # The page shows the program's one version, as app/ui/version.hpp states it.
  file(STRINGS ${PROJECT_SOURCE_DIR}/app/ui/version.hpp version_line REGEX "kVersion = \"[^\"]+\"")
  string(REGEX REPLACE ".*kVersion = \"([^\"]+)\".*" "\\1" version "${version_line}")
  set(npm_env ${CMAKE_COMMAND} -E env npm_config_cache=${dir}/.npm-cache npm_config_update_notifier=false
      npm_config_fund=false npm_config_audit=false VITE_VELUNOR_VERSION=${version})

  # npm ci only when the lock file (or the manifest) changed.
  set(stamp ${dir}/node_modules/.velunor-ci)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src}/package.json ${src}/package-lock.json ${dir}/
    COMMAND ${npm_env} ${VELUNOR_NPM} ci --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${src}/package.json ${src}/package-lock.json
    COMMENT "Installing the web application's packages (npm ci)"
    VERBATIM)

  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${src}/src/* ${src}/public/* ${src}/e2e/* ${src}/tools/*)
  list(APPEND inputs ${src}/index.html ${src}/vite.config.ts ${src}/tsconfig.json)

  # The built files are only known after the build (Vite names assets by their content), so the
  # assembler file is written then, from what dist/ holds.
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/dist_files.S)
  add_custom_command(OUTPUT ${asm} ${dir}/dist/index.html
    COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DDIR=${dir} -P ${PROJECT_SOURCE_DIR}/cmake/web_sync.cmake
    COMMAND ${npm_env} ${VELUNOR_NPM} run --silent build -- --logLevel warn
    COMMAND ${VELUNOR_NODE} ${PROJECT_SOURCE_DIR}/cmake/web_compress.mjs ${dir}/dist ${dir}/dist-encoded
    COMMAND ${CMAKE_COMMAND} -DDIST=${dir}/dist -DENCODED=${dir}/dist-encoded -DOUT=${asm} -P ${PROJECT_SOURCE_DIR}/cmake/embed_dist.cmake
    WORKING_DIRECTORY ${dir}
    DEPENDS ${stamp} ${inputs} ${PROJECT_SOURCE_DIR}/cmake/web_sync.cmake ${PROJECT_SOURCE_DIR}/cmake/embed_dist.cmake
      ${PROJECT_SOURCE_DIR}/app/ui/version.hpp
      ${PROJECT_SOURCE_DIR}/cmake/web_compress.mjs
    COMMENT "Building the web application (vite build) and its embedding"
    VERBATIM)
  set_source_files_properties(${asm} PROPERTIES LANGUAGE C GENERATED TRUE COMPILE_OPTIONS "-x;assembler-with-cpp")
  add_library(${W_TARGET}_dist OBJECT ${asm})
  # The compiler cache cannot see the files the assembler includes, so it would keep stale objects.
  set_target_properties(${W_TARGET}_dist PROPERTIES C_COMPILER_LAUNCHER "")
  target_sources(${W_TARGET} PRIVATE $<TARGET_OBJECTS:${W_TARGET}_dist>)
endfunction()
