# Writes the embedded icon texts as raw string literals, in the order given.
# Inputs: OUT (header path), FILES (;-separated list of SVG files).
set(_body "// Generated from resources/lucide by embed_icons.cmake; do not edit.\n")
string(APPEND _body "#include <array>\n#include <string_view>\n")
string(APPEND _body "namespace quillmere::embedded {\n")
string(APPEND _body "inline constexpr std::array<std::string_view, 8> LUCIDE_TEXTS = {\n")
foreach(_f IN LISTS FILES)
  file(READ "${_f}" _text)
  string(APPEND _body "R\"lucide(${_text})lucide\",\n")
endforeach()
string(APPEND _body "};\n}\n")
file(WRITE "${OUT}.tmp" "${_body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
