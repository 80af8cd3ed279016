# qb_embed_file(<out.cpp> <symbol> <file>): a C++ source with the file's bytes as
# `extern const unsigned char <symbol>[]` and `<symbol>_size`.
function(qb_embed_file out symbol file)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_one.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_one.cmake
    VERBATIM)
endfunction()
