# Writes a C++ source holding one file's bytes as an array, so that a large
# text (the base message tables) is part of the program without a string
# literal (MSVC caps those at 64 KiB).
#   cmake -DIN=<file> -DOUT=<source> -DNAME=<function name> -P embed_bytes.cmake
file(READ ${IN} hex HEX)
# The file's name only: the source is then the same in every checkout.
get_filename_component(in_name ${IN} NAME)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp
"// Generated from ${in_name} at build time; do not edit.
#include <string_view>

namespace brisquel::i18n::embedded {
namespace {
const unsigned char ${NAME}_bytes[${size} + 1] = {
${bytes}
0};
}  // namespace
std::string_view ${NAME}() { return {reinterpret_cast<const char*>(${NAME}_bytes), ${size}}; }
}  // namespace brisquel::i18n::embedded
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
