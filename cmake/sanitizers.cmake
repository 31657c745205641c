if(MORVANE_SANITIZE)
  # No vptr check: our instrumented copies of the standard library's inline
  # functions (shared_ptr's release) are also called by WebKit's libraries,
  # which are built without type information, and the check then reports
  # every such call as a fault.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
