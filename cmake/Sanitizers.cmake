# Tests run with AddressSanitizer and UndefinedBehaviorSanitizer unless ThreadSanitizer is asked for.
# Line tables (-g1, after the build type's -g) are all a sanitizer report needs for file:line, and keep a
# sanitized build to a fraction of the disk full debug information takes; pass -DVANYX_DEBUG_INFO=-g for gdb.
# No optimisation: the suites wait on sockets and clocks far more than they compute, and -O0 cuts the
# build's compile time by about a fifth.
set(VANYX_DEBUG_INFO "-g1" CACHE STRING "Debug information level of sanitized builds")
if(VANYX_TSAN)
  add_compile_options(-fsanitize=thread ${VANYX_DEBUG_INFO} -O0)
  add_link_options(-fsanitize=thread)
elseif(VANYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined ${VANYX_DEBUG_INFO} -O0)
  add_link_options(-fsanitize=address,undefined)
endif()
