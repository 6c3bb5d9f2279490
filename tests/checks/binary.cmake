# What the built program carries, read from the file itself.
#   check      hardened, architecture, libraries, control-flow, or one of
#              stack-protector, fortified and assertions, read from `probe`
#   program    the program, and `probe` a program built with the same options,
#              `probe_object` its code compiled apart and never linked
#   format     ELF or PE
#   readelf, objdump   binutils' tools for the target
#   machine    the number the file must name its processor by (ELF's
#              e_machine, PE's Machine), and `architecture` the build's name
#              of that processor
#   library    the C++ library it must need: libc++ or libstdc++; or nothing,
#              for a static program, which needs no library and no loader
#   pie        for ELF, the flag that makes the program a PIE: -pie, or
#              -static-pie for a static program
#   refused    the hardening flags that this toolchain did not take, separated
#              by spaces: the protections they give are not checked, and the
#              check is skipped, with the reason
#   runtime    for PE, the C runtime's DLLs, a regular expression
#   bits, byte_order   for ELF, the class (32 or 64) and byte order (little or
#              big) that the file must have
#   own_fortify   whether the build adds fortified sources of its own, which
#              the probe must then be compiled with
#   cet        whether the toolchain can mark an x86 program for IBT and SHSTK;
#              `processor` names another processor, for which it cannot
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)
string(REPLACE " " ";" refused "${refused}")

# Ends the script as a skipped test, with the reason, where the toolchain did
# not take `flag`, which gives `what`: the hardening rightly leaves it out.
macro(skip_if_refused flag what)
  if("${flag}" IN_LIST refused)
    message("skipped: not possible: this toolchain does not take ${flag}, so the build gives no ${what}")
    return()
  endif()
endmacro()

# Expects `text` to show `what`, which `flag` gives, as a match of `pattern`,
# or with `NOT` as none; but where the toolchain did not take the flag, adds
# `what` and the flag to `left_out` instead. Adds each protection found to
# `protections`.
function(expect_protection text what flag)
  if(flag IN_LIST refused)
    set(left_out ${left_out} "${what} (${flag})" PARENT_SCOPE)
  elseif(ARGV3 STREQUAL "NOT")
    expect_no_match("${text}" "${ARGV4}" "the program lacks ${what}")
    set(protections ${protections} "${what}" PARENT_SCOPE)
  else()
    expect_match("${text}" "${ARGV3}" "the program lacks ${what}")
    set(protections ${protections} "${what}" PARENT_SCOPE)
  endif()
endfunction()

# Leaves in `result` the unsigned number of `size` bytes at `offset` in the
# program file, in the byte order `order` (little or big).
function(read_number result offset size order)
  file(READ ${program} bytes OFFSET ${offset} LIMIT ${size} HEX)
  set(hex "")
  math(EXPR last "${size} - 1")
  foreach(index RANGE ${last})
    math(EXPR start "${index} * 2")
    string(SUBSTRING "${bytes}" ${start} 2 byte)
    if(order STREQUAL "little")
      string(PREPEND hex ${byte})
    else()
      string(APPEND hex ${byte})
    endif()
  endforeach()
  math(EXPR number "0x${hex}")
  set(${result} ${number} PARENT_SCOPE)
endfunction()

# Read from the file's own header, with no tool.
if(check STREQUAL "architecture")
  skip_unless(machine "no row of release/targets is built with ${architecture}, to check the program against")
  if(format STREQUAL "PE")
    read_number(header 60 4 little)
    math(EXPR machine_offset "${header} + 4")
    read_number(named ${machine_offset} 2 little)
  else()
    read_number(class 4 1 big)
    read_number(order 5 1 big)
    set(orders _ little big)
    list(GET orders ${order} named_order)
    math(EXPR named_bits "${class} * 32")
    read_number(named 18 2 ${named_order})
    if(NOT named_bits EQUAL bits OR NOT named_order STREQUAL byte_order)
      message(FATAL_ERROR "the program is a ${named_bits}-bit ${named_order}-endian ELF file, "
                          "not ${bits}-bit ${byte_order}-endian")
    endif()
  endif()
  if(NOT named EQUAL machine)
    message(FATAL_ERROR "the program names processor ${named}, not ${machine} (${architecture})")
  endif()
  message("built for processor ${machine} (${architecture}), ${bits}-bit, ${byte_order}-endian")
  return()
endif()

if(format STREQUAL "PE")
  skip_unless(objdump "objdump for the target is not installed")
  run(${objdump} -p -f ${program})
  set(headers "${run_output}")
else()
  skip_unless(readelf "readelf is not installed")
endif()

set(protections "")
set(left_out "")
if(check STREQUAL "hardened" AND format STREQUAL "PE")
  set(header_flag "\n[ \t]+")
  expect_protection("${headers}" "ASLR" -Wl,--dynamicbase "${header_flag}DYNAMIC_BASE\n")
  expect_protection("${headers}" "ASLR over the whole address space" -Wl,--high-entropy-va
                    "${header_flag}HIGH_ENTROPY_VA\n")
  expect_protection("${headers}" "DEP" -Wl,--nxcompat "${header_flag}NX_COMPAT\n")
elseif(check STREQUAL "hardened")
  run(${readelf} -dlW ${program})
  expect_protection("${run_output}" "PIE" ${pie} "FLAGS_1[^\n]* PIE")
  if(pie STREQUAL "-static-pie" AND pie IN_LIST refused)
    # A static program that is no PIE has nothing to bind.
    list(APPEND left_out "binding at start (nothing to bind without ${pie})")
  else()
    expect_protection("${run_output}" "binding at start" -Wl,-z,now "FLAGS_1[^\n]* NOW")
  endif()
  expect_protection("${run_output}" "read-only relocations" -Wl,-z,relro "\n +GNU_RELRO ")
  expect_protection("${run_output}" "non-executable stack" -Wl,-z,noexecstack NOT
                    "\n +GNU_STACK [^\n]* RWE ")
elseif(check STREQUAL "libraries" AND format STREQUAL "PE")
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  string(REPLACE "DLL Name: " "" imports "${imports}")
  message("it imports: ${imports}")
  string(TOLOWER "${imports}" imports)
  list(FILTER imports EXCLUDE REGEX "^(kernel32\\.dll|${runtime})$")
  if(imports)
    message(FATAL_ERROR "the program needs DLLs that Windows with its C runtime lacks: ${imports}")
  endif()
  expect_match("${headers}" "DLL Name: (${runtime})\n" "the program does not use its C runtime")
elseif(check STREQUAL "libraries")
  run(${readelf} -dW ${program})
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${run_output}")
  string(REGEX REPLACE "\\(NEEDED\\)[^[;]*\\[([^];]+)\\]" "\\1" needed "${needed}")
  message("it needs: ${needed}")
  if(library STREQUAL "nothing")
    if(needed)
      message(FATAL_ERROR "the program needs shared libraries")
    endif()
    run(${readelf} -lW ${program})
    expect_no_match("${run_output}" "program interpreter" "the program needs the dynamic loader")
    message("no shared library, nor the dynamic loader")
    return()
  endif()
  foreach(candidate IN ITEMS libc++ libstdc++)
    string(REPLACE "+" "\\+" name "${candidate}")
    if(candidate STREQUAL library)
      expect_match("${needed}" "(^|;)${name}\\.so" "the program does not link ${candidate}")
    else()
      expect_no_match("${needed}" "(^|;)${name}\\.so" "the program links ${candidate}")
    endif()
  endforeach()
elseif(check STREQUAL "control-flow")
  if(processor)
    message("skipped: not possible: ${processor} programs carry no marking for indirect branch "
            "tracking and shadow stacks, which x86's processors enforce")
    return()
  endif()
  skip_if_refused(-fcf-protection=full "control-flow protection")
  if(NOT cet)
    message("skipped: not in effect: this toolchain's C library start files carry no IBT and SHSTK "
            "marking, so the linker leaves it out of the program; it is compiled for it all the same")
    return()
  endif()
  run(${readelf} -nW ${program})
  expect_match("${run_output}" "x86 feature: [^\n]*IBT[^\n]*SHSTK"
               "the program is not marked for indirect branch tracking and shadow stacks")
  message("marked for indirect branch tracking and shadow stacks")
elseif(check STREQUAL "fortified")
  # Asked of the object: a link may drop the marker, which nothing uses.
  run(${readelf} -sW ${probe_object})
  if(NOT run_output MATCHES " liikuja_probe_asks_for_fortified_sources\n")
    if(own_fortify)
      message(FATAL_ERROR "the build adds fortified sources, but code built with its options is not "
                          "compiled with them")
    endif()
    message("skipped: not asked for: the build's flags do not both optimise and define _FORTIFY_SOURCE")
    return()
  endif()
  run(${readelf} -sW ${probe})
  expect_match("${run_output}" " (__memcpy_chk)(@[^\n]*)?\n"
               "code built with the program's options asks for fortified sources, but does not call __memcpy_chk")
  message("code built with the program's options calls ${matched}")
elseif(check MATCHES "^(stack-protector|assertions)$")
  if(check STREQUAL "stack-protector")
    skip_if_refused(-fstack-protector-strong "stack protector")
  endif()
  set(calls_stack-protector "__stack_chk_fail")
  # libstdc++ 13 and newer report through a function of its own; before, inline.
  set(calls_assertions "_ZSt21__glibcxx_assert_failPKciS0_S0_|abort")
  run(${readelf} -sW ${probe})
  expect_match("${run_output}" " (${calls_${check}})(@[^\n]*)?\n"
               "code built with the program's options does not call ${calls_${check}}")
  message("code built with the program's options calls ${matched}")
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()

if(check STREQUAL "hardened")
  if(protections)
    list(JOIN protections ", " found)
    message("the program has ${found}")
  endif()
  if(left_out)
    list(JOIN left_out ", " left_out)
    message("skipped: not possible: this toolchain does not take what gives ${left_out}, which the "
            "build therefore leaves out")
  endif()
endif()
