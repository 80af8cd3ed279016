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

# qb_embed_table(<out.cpp> <namespace> <function> <symbol>...): a C++ source defining
# `std::vector<std::string_view> <namespace>::<function>()`, the bytes of each symbol made by
# qb_embed_file, in the order given; so no source declares the symbols by hand.
function(qb_embed_table out namespace function)
  set(declarations "")
  set(rows "")
  foreach(symbol IN LISTS ARGN)
    string(APPEND declarations "extern const unsigned char ${symbol}[];\nextern const std::size_t ${symbol}_size;\n")
    string(APPEND rows "      {reinterpret_cast<const char*>(${symbol}), ${symbol}_size},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT
    "#include <cstddef>\n#include <string_view>\n#include <vector>\n\n${declarations}\nnamespace ${namespace} {\nstd::vector<std::string_view> ${function}() {\n  return {\n${rows}  };\n}\n}  // namespace ${namespace}\n")
endfunction()
