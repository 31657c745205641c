# The page (ui/), built with npm and compiled into the program as the library
# morvane_ui_assets (see src/ui_assets/ui_assets.hpp).
#
# On by default: a window without its page would show nothing but "Not
# Found". A build without the window (MORVANE_BUILD_WINDOW=OFF) may turn it
# off to need no Node.js; the library then builds with an empty table, so
# that the tests of the programs without a window still link.
option(MORVANE_BUILD_UI "Build the page with npm and compile it into the program" ON)
if(MORVANE_BUILD_WINDOW AND NOT MORVANE_BUILD_UI)
  message(FATAL_ERROR "The window needs its page: leave MORVANE_BUILD_UI on, "
                      "or turn MORVANE_BUILD_WINDOW off to build only the programs without a window.")
endif()
find_program(MORVANE_NPM npm)

set(MORVANE_UI_GENERATED ${CMAKE_BINARY_DIR}/generated/ui_assets)
file(MAKE_DIRECTORY ${MORVANE_UI_GENERATED})
set(morvane_ui_data_objects "")

if(MORVANE_BUILD_UI)
  if(NOT MORVANE_NPM)
    message(FATAL_ERROR "MORVANE_BUILD_UI is on but npm was not found (install nodejs and npm)")
  endif()
  enable_language(ASM)
  set(ui ${CMAKE_SOURCE_DIR}/ui)
  # Each build folder gets its own copy of the built page, so that presets
  # built side by side never race on ui/dist.
  set(MORVANE_UI_DIST ${CMAKE_BINARY_DIR}/ui_dist)

  # The page's types are made from the page contract by its build itself
  # (ui/scripts/contract.mjs), so the contract is an input and the
  # generated file is not.
  file(GLOB_RECURSE morvane_ui_inputs CONFIGURE_DEPENDS
    ${ui}/src/* ${ui}/public/* ${ui}/scripts/*)
  list(FILTER morvane_ui_inputs EXCLUDE REGEX "\\.test\\.ts$|\\.gen\\.ts$")
  list(APPEND morvane_ui_inputs ${MORVANE_CONTRACT})
  foreach(f index.html vite.config.ts svelte.config.js tsconfig.json package.json)
    if(EXISTS ${ui}/${f})
      list(APPEND morvane_ui_inputs ${ui}/${f})
    endif()
  endforeach()

  # npm ci replaces node_modules; run it only when the lock file is newer
  # than the last install (npm writes node_modules/.package-lock.json).
  add_custom_command(
    OUTPUT ${MORVANE_UI_GENERATED}/npm_ci.stamp
    COMMAND sh -c "[ node_modules/.package-lock.json -nt package-lock.json ] || '${MORVANE_NPM}' ci --no-audit --no-fund"
    COMMAND ${CMAKE_COMMAND} -E touch ${MORVANE_UI_GENERATED}/npm_ci.stamp
    DEPENDS ${ui}/package-lock.json ${ui}/package.json
    WORKING_DIRECTORY ${ui}
    COMMENT "Installing the page's npm packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${MORVANE_UI_GENERATED}/ui_assets_data.S ${MORVANE_UI_GENERATED}/ui_assets_table.cpp
    COMMAND ${MORVANE_NPM} run build --silent -- --outDir ${MORVANE_UI_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -DDIST=${MORVANE_UI_DIST} -DOUT_DIR=${MORVANE_UI_GENERATED}
            -P ${CMAKE_CURRENT_LIST_DIR}/embed_ui_generate.cmake
    DEPENDS ${MORVANE_UI_GENERATED}/npm_ci.stamp ${morvane_ui_inputs}
            ${CMAKE_CURRENT_LIST_DIR}/embed_ui_generate.cmake
    WORKING_DIRECTORY ${ui}
    COMMENT "Building the page and embedding it"
    VERBATIM)
  # Generated assembler: kept apart from our warning flags, which are C++'s.
  add_library(morvane_ui_assets_data OBJECT ${MORVANE_UI_GENERATED}/ui_assets_data.S)
  set(morvane_ui_data_objects $<TARGET_OBJECTS:morvane_ui_assets_data>)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT_DIR=${MORVANE_UI_GENERATED}
                  -P ${CMAKE_CURRENT_LIST_DIR}/embed_ui_generate.cmake
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

add_library(morvane_ui_assets STATIC
  ${CMAKE_SOURCE_DIR}/src/ui_assets/ui_assets.cpp
  ${MORVANE_UI_GENERATED}/ui_assets_table.cpp
  ${morvane_ui_data_objects})
target_include_directories(morvane_ui_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
morvane_apply_warnings(morvane_ui_assets)
