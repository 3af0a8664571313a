# Links with mold where it is installed (scripts/deps.sh installs it): linking the sanitized shared library
# and a dozen test programs is a large share of an incremental build with the default linker.
include(CheckLinkerFlag)
option(VANYX_FAST_LINKER "Link with mold when the compiler and the machine support it" ON)
if(VANYX_FAST_LINKER AND NOT VANYX_FUZZ)
  find_program(VANYX_MOLD mold)
  if(VANYX_MOLD)
    check_linker_flag(CXX "-fuse-ld=mold" VANYX_HAS_MOLD)
    if(VANYX_HAS_MOLD)
      add_link_options(-fuse-ld=mold)
    endif()
  endif()
endif()
