# The project's warnings, on every target of its own (the library, the testbed, the tests, the benchmarks, the
# fuzz replays, the tools). The test command's builds turn them into errors (VANYX_WERROR), so a warning in
# project code stops CI at its line; an ordinary build only shows them, so that a newer compiler's new
# warnings never stop a host's build.
option(VANYX_WERROR "Treat the project's warnings as errors (the test command's builds)" OFF)
function(vanyx_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter $<$<BOOL:${VANYX_WERROR}>:-Werror>)
endfunction()
