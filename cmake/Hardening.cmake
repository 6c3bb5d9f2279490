# Compiler and linker hardening as the OpenSSF guide recommends it for GCC and
# Clang, and the flags that keep a build reproducible. Each flag is used only
# where this compiler and target take it, and only where the packager's own
# flags (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS) do not already decide the
# same thing: `pattern` is what they would contain then, if anything.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# What compilers and linkers say of a flag they ignore.
set(liikuja_ignored_flag "[Uu]nused|[Ii]gnor|[Uu]nrecogni|[Uu]nknown|[Uu]nsupported|not supported")
# The optimisation level that the packager's flags name, the last -O in them
# as the compiler takes it, or nothing; and whether it optimises: -Og, -Os
# and the others define __OPTIMIZE__, which fortified sources need, -O0 not.
string(REGEX MATCHALL " -O[^ ]*" liikuja_flags_levels " ${CMAKE_CXX_FLAGS}")
set(liikuja_flags_optimisation "")
if(liikuja_flags_levels)
  list(GET liikuja_flags_levels -1 liikuja_flags_optimisation)
  string(STRIP "${liikuja_flags_optimisation}" liikuja_flags_optimisation)
endif()
set(liikuja_flags_optimise OFF)
if(liikuja_flags_optimisation AND NOT liikuja_flags_optimisation STREQUAL "-O0")
  set(liikuja_flags_optimise ON)
endif()
# The optimised configurations; and whether the configuration is one of them,
# as a generator expression: one of those, or no build type at all where the
# packager's flags optimise, since it adds no flag to theirs.
set(liikuja_optimised_configurations Release RelWithDebInfo MinSizeRel)
list(TRANSFORM liikuja_optimised_configurations PREPEND "$<CONFIG:" OUTPUT_VARIABLE liikuja_optimised_configuration)
list(TRANSFORM liikuja_optimised_configuration APPEND ">")
if(liikuja_flags_optimise)
  list(APPEND liikuja_optimised_configuration "$<STREQUAL:$<CONFIG>,>")
endif()
list(JOIN liikuja_optimised_configuration "," liikuja_optimised_configuration)
set(liikuja_optimised_configuration "$<OR:${liikuja_optimised_configuration}>")
# A program that needs of the C++ library what this one does, to try links with.
set(liikuja_iostream_source "#include <iostream>\nint main() { std::cout << 1; }")

# Hands `flag` to whatever links `target`: to its compiles (`kind` COMPILE),
# its links (LINK), or both (BOTH, for a compiler driver that adds the flag's
# run-time support at the link), and appends it to the list named by ADDED_TO;
# a flag that this toolchain does not take, to the list named by REFUSED_TO.
# Tried first on a small program with warnings made errors, since compilers
# and linkers often only warn that they ignore what they do not know. A flag
# that carries a path is tried as the flag TRIED_AS: CMake splits what it
# tries a compile with at spaces.
function(liikuja_add_flag target kind flag pattern)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "TRIED_AS;ADDED_TO;REFUSED_TO" "")
  set(tried ${flag})
  if(arg_TRIED_AS)
    set(tried ${arg_TRIED_AS})
  endif()
  if(kind STREQUAL "LINK")
    set(packager_flags "${CMAKE_EXE_LINKER_FLAGS}")
  else()
    set(packager_flags "${CMAKE_CXX_FLAGS}")
  endif()
  if(pattern AND packager_flags MATCHES "${pattern}")
    return()
  endif()
  # -Werror reaches no linker: GNU ld only warns of a -z keyword it ignores.
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_linker_flag(CXX LINKER:--fatal-warnings liikuja_links_with_fatal_warnings)
  set(fatal_link_warnings "")
  if(liikuja_links_with_fatal_warnings)
    set(fatal_link_warnings "LINKER:--fatal-warnings;")
  endif()
  string(MAKE_C_IDENTIFIER "liikuja_takes${tried}" taken)
  if(kind STREQUAL "LINK")
    check_linker_flag(CXX "${fatal_link_warnings}${tried}" ${taken})
  else()
    if(kind STREQUAL "BOTH")
      set(CMAKE_REQUIRED_LINK_OPTIONS ${fatal_link_warnings}${tried})
    endif()
    check_cxx_compiler_flag(${tried} ${taken})
  endif()
  if(NOT ${taken})
    if(arg_REFUSED_TO)
      set(${arg_REFUSED_TO} ${${arg_REFUSED_TO}} ${flag} PARENT_SCOPE)
    endif()
    return()
  endif()
  if(NOT kind STREQUAL "LINK")
    target_compile_options(${target} INTERFACE ${flag})
  endif()
  if(NOT kind STREQUAL "COMPILE")
    target_link_options(${target} INTERFACE ${flag})
  endif()
  if(arg_ADDED_TO)
    set(${arg_ADDED_TO} ${${arg_ADDED_TO}} ${flag} PARENT_SCOPE)
  endif()
endfunction()

# Hardens whatever links `target`:
#   liikuja_harden(<target> SANITIZED <bool> STATIC <bool> FLAGS_VARIABLE <variable>
#                  REFUSED_VARIABLE <variable> FORTIFY_VARIABLE <variable>)
# SANITIZED: built with AddressSanitizer, which replaces the checks of
# fortified sources. STATIC: the program is linked by liikuja_link_statically,
# whose flag, not CMake's -pie, decides whether it is a PIE. Leaves in
# FLAGS_VARIABLE the flags that this toolchain was tried with and took, in
# REFUSED_VARIABLE those it did not take (-pie where it links no PIE), whose
# protection its checks then know is not to be had, and in FORTIFY_VARIABLE
# whether it fortifies the sources of the optimised configurations itself.
function(liikuja_harden target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "SANITIZED;STATIC;FLAGS_VARIABLE;REFUSED_VARIABLE;FORTIFY_VARIABLE" "")
  set(added "")
  set(refused "")
  # MinGW-w64's g++ links libssp for it.
  liikuja_add_flag(${target} BOTH -fstack-protector-strong "-f(no-)?stack-protector"
                   ADDED_TO added REFUSED_TO refused)
  # Each takes only on its own architecture: x86, and 64-bit ARM.
  liikuja_add_flag(${target} COMPILE -fcf-protection=full "-fcf-protection"
                   ADDED_TO added REFUSED_TO refused)
  liikuja_add_flag(${target} COMPILE -mbranch-protection=standard "-mbranch-protection"
                   ADDED_TO added REFUSED_TO refused)
  if(NOT CMAKE_CXX_FLAGS MATCHES "_GLIBCXX_ASSERTIONS")
    target_compile_definitions(${target} INTERFACE _GLIBCXX_ASSERTIONS)
  endif()
  # Fortified sources need optimisation, and AddressSanitizer replaces the
  # checks they add. A C library or compiler without level 3 falls back to 2.
  # Undefined first: Ubuntu's and Gentoo's GCC define it themselves when
  # optimising, and a second definition is a warning.
  set(fortified OFF)
  if(NOT arg_SANITIZED AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    set(optimised ${liikuja_optimised_configuration})
    target_compile_options(${target} INTERFACE "$<${optimised}:-U_FORTIFY_SOURCE>"
                                               "$<${optimised}:-D_FORTIFY_SOURCE=3>")
    set(fortified ON)
  endif()
  set(${arg_FORTIFY_VARIABLE} ${fortified} PARENT_SCOPE)

  if(WIN32)
    # Windows' own: ASLR, DEP, and ASLR over the whole 64-bit address space.
    liikuja_add_flag(${target} LINK -Wl,--dynamicbase "dynamicbase"
                     ADDED_TO added REFUSED_TO refused)
    liikuja_add_flag(${target} LINK -Wl,--nxcompat "nxcompat" ADDED_TO added REFUSED_TO refused)
    liikuja_add_flag(${target} LINK -Wl,--high-entropy-va "high-entropy-va"
                     ADDED_TO added REFUSED_TO refused)
  else()
    # Windows probes each new stack page itself, and MinGW-w64 g++ 12 fails
    # with an internal error when asked to as well.
    liikuja_add_flag(${target} COMPILE -fstack-clash-protection "-f(no-)?stack-clash-protection"
                     ADDED_TO added REFUSED_TO refused)
    liikuja_add_flag(${target} LINK -Wl,-z,relro "relro" ADDED_TO added REFUSED_TO refused)
    liikuja_add_flag(${target} LINK -Wl,-z,now "z[, ]now" ADDED_TO added REFUSED_TO refused)
    liikuja_add_flag(${target} LINK -Wl,-z,noexecstack "execstack"
                     ADDED_TO added REFUSED_TO refused)
  endif()

  # Quietly: Windows has no PIE, its programs are relocated through --dynamicbase.
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED AND NOT arg_STATIC)
    set_property(TARGET ${target} PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  elseif(NOT arg_STATIC AND NOT WIN32)
    list(APPEND refused -pie)
  endif()
  set(${arg_FLAGS_VARIABLE} ${added} PARENT_SCOPE)
  set(${arg_REFUSED_VARIABLE} ${refused} PARENT_SCOPE)
endfunction()

# Links `program` with no shared library at all, so that it starts on any
# Linux of its architecture:
#   liikuja_link_statically(<program> PIE <bool> FLAG_VARIABLE <variable>)
# as a static PIE, placed at a random address like any other program, where
# PIE is true and the toolchain can make one; otherwise as a plain static
# program. Leaves the flag it links with, -static-pie or -static, in <variable>.
function(liikuja_link_statically program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PIE;FLAG_VARIABLE" "")
  set(flag -static)
  if(arg_PIE)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("${liikuja_iostream_source}" liikuja_links_static_pie FAIL_REGEX
                              "${liikuja_ignored_flag}")
    if(liikuja_links_static_pie)
      set(flag -static-pie)
      target_compile_options(${program} PRIVATE -fPIE)
    endif()
  endif()
  if(flag STREQUAL "-static")
    unset(CMAKE_REQUIRED_FLAGS)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_compiles("${liikuja_iostream_source}" liikuja_links_static)
    if(NOT liikuja_links_static)
      message(FATAL_ERROR "LIIKUJA_STATIC_RUNTIME: this toolchain cannot link a static C++ "
                          "program; its C and C++ libraries may lack their static archives "
                          "(libc.a, libstdc++.a)")
    endif()
  endif()
  target_link_options(${program} PRIVATE ${flag})
  set(${arg_FLAG_VARIABLE} ${flag} PARENT_SCOPE)
endfunction()

# Keeps the time of the build, and the paths of the given folders if any, out
# of what `target` and whatever links it produce:
#   liikuja_make_reproducible(<target> [FOLDERS <folder>...])
# A later folder wins over an earlier one that holds it.
function(liikuja_make_reproducible target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS")
  foreach(folder IN LISTS arg_FOLDERS)
    liikuja_add_flag(${target} COMPILE "-ffile-prefix-map=${folder}=." "" TRIED_AS
                     -ffile-prefix-map=/old=.)
  endforeach()
  if(WIN32)
    liikuja_add_flag(${target} LINK -Wl,--no-insert-timestamp "insert-timestamp")
  endif()
endfunction()
