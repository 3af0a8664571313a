# Sanitizers are off unless asked for (scripts/test.sh asks for AddressSanitizer and UndefinedBehaviorSanitizer,
# or ThreadSanitizer for its second pass).
# Line tables (-g1, after the build type's -g) are all a sanitizer report needs for file:line, and keep a
# sanitized build to a fraction of the disk full debug information takes; pass -DVANYX_DEBUG_INFO=-g for gdb.
set(VANYX_DEBUG_INFO "-g1" CACHE STRING "Debug information level of sanitized builds")
# The SDK's optimisation level under AddressSanitizer and UndefinedBehaviorSanitizer. Unoptimised: measured on
# the SDK's unity batches, -O1 costs 1.5 times the compile time of -O0 with gcc and about twice with clang,
# and the build is the largest phase of a two-core CI run; the tests' run time hardly moves, since they mostly
# wait on their peers. ThreadSanitizer is not unoptimised: its run time would grow far more than its build
# shrinks.
set(VANYX_SANITIZED_OPT "-O0" CACHE STRING "Optimisation level of the SDK in the ASan+UBSan build")
# A fuzz target finds memory faults only with AddressSanitizer behind it: a fuzz build always has it.
if(VANYX_FUZZ AND NOT VANYX_TSAN)
  set(VANYX_SANITIZE ON)
endif()
# Unoptimised, with clang (scripts/test.sh), measured on two cores: the race program builds in 170 s against
# 401 s at -O1, and its suites ran in 69 s, no slower than gcc's -Og build (83 s). With gcc, -Og is the level
# to choose (851 s of CPU against 1,104 s at -O1, and its suites lose little).
set(VANYX_TSAN_OPT "-O0" CACHE STRING "Optimisation level of the ThreadSanitizer build")
if(VANYX_TSAN)
  add_compile_options(-fsanitize=thread ${VANYX_DEBUG_INFO} ${VANYX_TSAN_OPT})
  add_link_options(-fsanitize=thread)
elseif(VANYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined ${VANYX_DEBUG_INFO} ${VANYX_SANITIZED_OPT})
  add_link_options(-fsanitize=address,undefined)
endif()

# vanyx_sanitize_as_support_code(<target>): test programs, the testbed's peers and the benchmarks are not what
# the sanitized run checks; the SDK is, and it keeps both sanitizers. Their own code compiles with
# AddressSanitizer only (a test or peer touching a freed SDK object still shows) and unoptimised: measured on
# a test batch, 96 s with both sanitizers at -O1 against 30 s, in a build where that code was 60% of the
# compile time. Their frames stay off the fake stack that finds a use of a returned frame: the SDK's frames,
# whose callbacks outlive their callers, keep it; the simulated devices' crypto loops paid for it on every
# call (a seventh of the beacon receiver suite's CPU time).
# Their frames carry no line tables either (a report still names their functions, and a test's own failure
# its file and line): a twelfth of their compile time. Under ThreadSanitizer the same holds for them.
function(vanyx_sanitize_as_support_code target)
  if(VANYX_SANITIZE AND NOT VANYX_TSAN AND NOT VANYX_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined -fsanitize-address-use-after-return=never -O0 -g0)
  elseif(VANYX_TSAN AND NOT VANYX_FUZZ)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()
