# Type libraries and headers from IDL with widl; the .tlb is embedded with
# windres as resource TYPELIB 1 by the library's own .rc file.
set(WINE_IDL_DIR /usr/include/wine/wine/windows)
find_file(WINE_STDOLE2_TLB stdole2.tlb
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows
        /usr/lib/wine/x86_64-windows /usr/lib/wine/i386-windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT WINE_STDOLE2_TLB)
  message(FATAL_ERROR "stdole2.tlb not found (package libwine-dev)")
endif()
get_filename_component(WINE_STDOLE2_DIR ${WINE_STDOLE2_TLB} DIRECTORY)

# MinGW's widl writes a type library's own id with its last byte changed; the
# script puts the IDL's id back after every type library widl makes.
find_program(DESKSHELL_PYTHON NAMES python3 REQUIRED)
set(DESKSHELL_FIX_LIBID ${CMAKE_SOURCE_DIR}/cmake/fix_typelib_libid.py)

# deskshell_idl(<target> <file.idl>): makes <name>.h, <name>_i.c and <name>.tlb in
# the current binary folder and adds the _i.c (the GUIDs) to <target>.
function(deskshell_idl target idl)
  get_filename_component(name ${idl} NAME_WE)
  get_filename_component(idl_abs ${idl} ABSOLUTE)
  get_filename_component(idl_dir ${idl_abs} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(bits -m64)
    set(platform win64)
  else()
    set(bits -m32)
    set(platform win32)
  endif()
  set(widl ${MINGW_WIDL} ${bits} -I${WINE_IDL_DIR} -I${idl_dir} -I${CMAKE_SOURCE_DIR} -L${WINE_STDOLE2_DIR})
  add_custom_command(
    OUTPUT ${out}/${name}.h ${out}/${name}_i.c ${out}/${name}.tlb
    COMMAND ${widl} -h -o ${out}/${name}.h ${idl_abs}
    COMMAND ${widl} -u -o ${out}/${name}_i.c ${idl_abs}
    COMMAND ${widl} -t -o ${out}/${name}.tlb ${idl_abs}
    COMMAND ${DESKSHELL_PYTHON} ${DESKSHELL_FIX_LIBID} ${out}/${name}.tlb ${idl_abs} ${platform}
    DEPENDS ${idl_abs} ${DESKSHELL_FIX_LIBID}
    COMMENT "widl ${name}.idl"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${name}.h ${out}/${name}_i.c)
  target_include_directories(${target} PUBLIC ${out})
  # windres finds the .tlb through the include path of the .rc file beside the .idl.
  set_property(SOURCE ${idl_dir}/${name}.rc APPEND PROPERTY OBJECT_DEPENDS ${out}/${name}.tlb)
  set_property(SOURCE ${idl_dir}/${name}.rc APPEND PROPERTY INCLUDE_DIRECTORIES ${out})
endfunction()

# deskshell_idl_typelibs(<target> <file.idl>): the type library as each build
# makes it, <name>_win32.tlb (-m32, the shipping build) and <name>_win64.tlb
# (-m64, the test build), next to the binaries, for tests that read both.
function(deskshell_idl_typelibs target idl)
  get_filename_component(name ${idl} NAME_WE)
  get_filename_component(idl_abs ${idl} ABSOLUTE)
  get_filename_component(idl_dir ${idl_abs} DIRECTORY)
  set(tlbs "")
  foreach(bits 32 64)
    set(tlb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}_win${bits}.tlb)
    add_custom_command(
      OUTPUT ${tlb}
      COMMAND ${MINGW_WIDL} -m${bits} -I${WINE_IDL_DIR} -I${idl_dir} -I${CMAKE_SOURCE_DIR} -L${WINE_STDOLE2_DIR}
              -t -o ${tlb} ${idl_abs}
      COMMAND ${DESKSHELL_PYTHON} ${DESKSHELL_FIX_LIBID} ${tlb} ${idl_abs} win${bits}
      DEPENDS ${idl_abs} ${DESKSHELL_FIX_LIBID}
      COMMENT "widl -m${bits} ${name}.tlb"
      VERBATIM)
    list(APPEND tlbs ${tlb})
  endforeach()
  add_custom_target(${target} DEPENDS ${tlbs})
endfunction()
