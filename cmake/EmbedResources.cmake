# Writes a C++ source holding every given file as a resource, keyed by the upper-case file name without its
# extension. Run as: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a;b;...> -P EmbedResources.cmake
set(body "")
set(table "")
set(index 0)
list(SORT INPUTS)
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME_WE)
  string(TOUPPER "${name}" name)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const unsigned char kResource${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", kResource${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from resources/profiles; do not edit.
#include \"gsm/comm/embedded_resources.h\"

namespace gsm {
namespace {
${body}
const EmbeddedResource kResources[] = {
${table}    {nullptr, nullptr, 0}};
}  // namespace

const EmbeddedResource* EmbeddedResources() { return kResources; }

}  // namespace gsm
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
