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
#   pie        for ELF, whether the program must be a PIE
#   runtime    for PE, the C runtime's DLLs, a regular expression
#   bits, byte_order   for ELF, the class (32 or 64) and byte order (little or
#              big) that the file must have
#   own_fortify   whether the build adds fortified sources of its own, which
#              the probe must then be compiled with
#   cet        whether the toolchain can mark an x86 program for IBT and SHSTK;
#              `processor` names another processor, for which it cannot
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)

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

if(check STREQUAL "hardened" AND format STREQUAL "PE")
  foreach(characteristic IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
    expect_match("${headers}" "\n[ \t]+${characteristic}\n" "the program lacks ${characteristic}")
  endforeach()
  message("ASLR over the whole address space, and DEP")
elseif(check STREQUAL "hardened")
  run(${readelf} -dlW ${program})
  if(pie)
    expect_match("${run_output}" "FLAGS_1[^\n]* NOW[^\n]* PIE" "the program binds lazily or is no PIE")
    set(kind "a PIE with full RELRO, bound now,")
  else()
    set(kind "a static program, no PIE, with RELRO and")
  endif()
  expect_match("${run_output}" "\n +GNU_RELRO " "the program has no read-only relocations")
  expect_no_match("${run_output}" "\n +GNU_STACK [^\n]* RWE " "the program has an executable stack")
  message("${kind} without executable stack")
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
