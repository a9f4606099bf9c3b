# The GNU H8/300 cross tools (Debian binutils-h8300-hms), looked up once for the whole build,
# and the one way the build turns an H8/300H source into a program image.
#
# H8300_FOUND is true when the assembler, linker and objcopy are there; H8300_OBJDUMP and
# H8300_NM are looked up beside them for the listings and symbol tables some images also want.
find_program(H8300_AS h8300-hms-as)
find_program(H8300_LD h8300-hms-ld)
find_program(H8300_OBJCOPY h8300-hms-objcopy)
find_program(H8300_OBJDUMP h8300-hms-objdump)
find_program(H8300_NM h8300-hms-nm)
if(H8300_AS AND H8300_LD AND H8300_OBJCOPY)
  set(H8300_FOUND TRUE)
else()
  set(H8300_FOUND FALSE)
endif()

# h8300_program(OUTPUT <image> SOURCE <file.s> FORMAT binary|srec
#               (SCRIPT <linker script> | TEXT <address>)
#               [ASFLAGS <flag>...] [DEPENDS <file>...] [MAP] [LISTING] [SYMBOLS]
#               [COMMENT <text>])
#
# Assembles SOURCE, links it in H8/300H normal mode (16-bit addresses, as the H8/3664 runs)
# with the linker script or at the text address, and writes OUTPUT with objcopy. MAP, LISTING
# and SYMBOLS also write <stem>.map, <stem>.lst (objdump's disassembly) and <stem>.sym
# (the global symbols, nm -g) beside it. The tools run in OUTPUT's folder on bare file names:
# objcopy names its output file in an S-record's S0 record, which then holds no path.
function(h8300_program)
  cmake_parse_arguments(PARSE_ARGV 0 arg "MAP;LISTING;SYMBOLS" "OUTPUT;SOURCE;FORMAT;SCRIPT;TEXT;COMMENT"
                        "ASFLAGS;DEPENDS")
  if(NOT H8300_FOUND)
    message(FATAL_ERROR "h8300_program: the H8/300 cross tools are missing (check H8300_FOUND first)")
  endif()
  get_filename_component(dir ${arg_OUTPUT} DIRECTORY)
  get_filename_component(name ${arg_OUTPUT} NAME)
  get_filename_component(stem ${arg_OUTPUT} NAME_WLE)
  get_filename_component(source ${arg_SOURCE} ABSOLUTE)
  set(link -m h8300hn)
  set(depends ${source} ${arg_DEPENDS})
  if(arg_SCRIPT)
    get_filename_component(script ${arg_SCRIPT} ABSOLUTE)
    list(APPEND link -T ${script})
    list(APPEND depends ${script})
  else()
    list(APPEND link -Ttext=${arg_TEXT})
  endif()
  set(outputs ${arg_OUTPUT})
  set(extra)
  if(arg_MAP)
    list(APPEND link -Map ${stem}.map)
    list(APPEND outputs ${dir}/${stem}.map)
  endif()
  if(arg_LISTING)
    list(APPEND extra COMMAND sh -c "\"$0\" -d -m h8300hn \"$1\" > \"$2\"" ${H8300_OBJDUMP} ${stem}.coff
         ${stem}.lst)
    list(APPEND outputs ${dir}/${stem}.lst)
  endif()
  if(arg_SYMBOLS)
    list(APPEND extra COMMAND sh -c "\"$0\" -g \"$1\" > \"$2\"" ${H8300_NM} ${stem}.coff ${stem}.sym)
    list(APPEND outputs ${dir}/${stem}.sym)
  endif()
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${H8300_AS} ${arg_ASFLAGS} -o ${stem}.o ${source}
    COMMAND ${H8300_LD} ${link} -o ${stem}.coff ${stem}.o
    COMMAND ${H8300_OBJCOPY} -O ${arg_FORMAT} ${stem}.coff ${name}
    ${extra}
    DEPENDS ${depends}
    WORKING_DIRECTORY ${dir}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
endfunction()
