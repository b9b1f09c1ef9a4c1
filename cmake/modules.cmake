# norvane_module(<name> SOURCES ... DEPS ...): a module folder as a static library; src/ is
# the include root, so callers write #include "<module>/<header>.h".
function(norvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# norvane_unit_test(<name> SOURCES ... DEPS ...): one GoogleTest program, run under Wine by ctest.
function(norvane_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(unit_${name} ${T_SOURCES})
  target_link_libraries(unit_${name} PRIVATE ${T_DEPS} test_support test_main)
  norvane_add_test(unit.${name} GTEST COMMAND unit_${name})
  set_tests_properties(unit.${name} PROPERTIES TIMEOUT 300 LABELS unit)
endfunction()

# norvane_embed_text(<target> <symbol> <file>): the file's bytes, exactly, as
# `extern const std::string_view <symbol>;` compiled into <target>.
function(norvane_embed_text target symbol file)
  get_filename_component(abs ${file} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
  file(READ ${abs} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
  file(WRITE ${out}.tmp "#include <string_view>\nnamespace { const char data[] = {${bytes} 0}; }\nextern const std::string_view ${symbol};\nconst std::string_view ${symbol}(data, ${size});\n")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  target_sources(${target} PRIVATE ${out})
endfunction()
