# Sanitizers are off unless asked for (scripts/test.sh asks for AddressSanitizer and UndefinedBehaviorSanitizer,
# or ThreadSanitizer for its second pass).
# Line tables (-g1, after the build type's -g) are all a sanitizer report needs for file:line, and keep a
# sanitized build to a fraction of the disk full debug information takes; pass -DVANYX_DEBUG_INFO=-g for gdb.
# -O1 rather than -O0: unoptimised sanitized code is nearly twice the size on disk, which small CI disks
# cannot spare, for a fifth less compile time.
set(VANYX_DEBUG_INFO "-g1" CACHE STRING "Debug information level of sanitized builds")
# A fuzz target finds memory faults only with AddressSanitizer behind it: a fuzz build always has it.
if(VANYX_FUZZ AND NOT VANYX_TSAN)
  set(VANYX_SANITIZE ON)
endif()
if(VANYX_TSAN)
  add_compile_options(-fsanitize=thread ${VANYX_DEBUG_INFO} -O1)
  add_link_options(-fsanitize=thread)
elseif(VANYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined ${VANYX_DEBUG_INFO} -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
