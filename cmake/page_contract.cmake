# The page contract (contract/page_contract.json): the one list of the
# command names, event names, phases and error codes that the page and the
# back end share. Its C++ header is made at build time, whenever the file
# changes, into a generated include folder; sources include it as
# "contract/page_contract.hpp". The page makes its TypeScript from the same
# file (ui/scripts/contract.mjs).
#
#   morvane_page_contract(TARGET) makes TARGET, and everything that links
#   it, see the header, built before any of them is compiled.

set(MORVANE_CONTRACT ${CMAKE_SOURCE_DIR}/contract/page_contract.json)

function(morvane_page_contract target)
  set(include_dir ${CMAKE_BINARY_DIR}/generated/include)
  set(header ${include_dir}/contract/page_contract.hpp)
  set(script ${CMAKE_SOURCE_DIR}/cmake/page_contract_generate.cmake)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DCONTRACT=${MORVANE_CONTRACT} -DOUT=${header} -P ${script}
    DEPENDS ${MORVANE_CONTRACT} ${script}
    COMMENT "Generating the page contract's C++ header"
    VERBATIM)
  add_custom_target(morvane_page_contract DEPENDS ${header})
  add_dependencies(${target} morvane_page_contract)
  target_include_directories(${target} PUBLIC ${include_dir})
endfunction()
