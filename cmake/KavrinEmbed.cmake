# kavrin_embed(<target> <symbol> <file>)
# Adds to <target> a generated source that defines
#   extern const unsigned char* const <symbol>;
#   extern const std::size_t <symbol>_size;
# holding the bytes of <file>, followed by one zero byte (so a text file can
# be used as a C string); <symbol>_size excludes that byte.
set(KAVRIN_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(kavrin_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -DBASE=${CMAKE_BINARY_DIR} -DROOT=${CMAKE_SOURCE_DIR}
            -P ${KAVRIN_EMBED_SCRIPT}
    DEPENDS "${file}" "${KAVRIN_EMBED_SCRIPT}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # A unit of its own: it changes whenever the file does, and compiles at once.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
