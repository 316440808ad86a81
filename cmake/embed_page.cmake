# Makes the C++ source that holds the gallery's page: the file as it is,
# with the hashes of its one script and its one style put into its
# Content-Security-Policy, so that the browser runs those and nothing else.
# The page's tag choice and its block sizes come from the table of texture
# kinds, so that a kind added there is on the page too.
# Run as `cmake -DINPUT=page.html -DKINDS=texture_kinds.h -DOUTPUT=page_data.cpp -P embed_page.cmake`.
file(READ "${INPUT}" page)
# A browser hashes the text as its parser sees it, with CR LF made LF.
string(REPLACE "\r\n" "\n" page "${page}")

# The table's rows, one a line: {TextureTag::X, "TEXT", blocks, BlockFormat::F, unitBytes, ...}.
file(STRINGS "${KINDS}" rows REGEX "^ *\\{TextureTag::[A-Za-z0-9]+, \"[^\"]+\", (true|false), BlockFormat::[A-Za-z0-9]+, [0-9]+,")
if(NOT rows)
  message(FATAL_ERROR "${KINDS}: no rows of texture kinds")
endif()
set(options "")
set(block_bytes "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "\"([^\"]+)\", (true|false), BlockFormat::[A-Za-z0-9]+, ([0-9]+)," fields "${row}")
  set(text "${CMAKE_MATCH_1}")
  string(APPEND options "<option>${text}</option>")
  if(CMAKE_MATCH_2 STREQUAL "true")
    string(APPEND block_bytes "e[TAG] === '${text}' ? ${CMAKE_MATCH_3} : ")
  endif()
endforeach()
string(APPEND block_bytes "0")
string(REPLACE "@QUARV_TAG_OPTIONS@" "${options}" page "${page}")
string(REPLACE "@QUARV_BLOCK_BYTES@" "${block_bytes}" page "${page}")

# The base64 of the SHA-256 of `text`, as CSP writes a hash.
function(csp_hash text out)
  string(SHA256 hex "${text}")
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(encoded "")
  # 32 bytes: ten groups of three, then two bytes and one '='.
  foreach(at RANGE 0 58 6)
    string(SUBSTRING "${hex}" ${at} 6 group)
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 letter)
      string(APPEND encoded "${letter}")
    endforeach()
  endforeach()
  string(SUBSTRING "${hex}" 60 4 group)
  math(EXPR value "0x${group} << 2")
  foreach(shift 12 6 0)
    math(EXPR index "(${value} >> ${shift}) & 63")
    string(SUBSTRING "${alphabet}" ${index} 1 letter)
    string(APPEND encoded "${letter}")
  endforeach()
  set(${out} "sha256-${encoded}=" PARENT_SCOPE)
endfunction()

# The text between `open` and the next `close`.
function(element_text open close out)
  string(FIND "${page}" "${open}" start)
  if(start LESS 0)
    message(FATAL_ERROR "${INPUT}: no ${open}")
  endif()
  string(LENGTH "${open}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "${close}" end)
  string(SUBSTRING "${rest}" 0 ${end} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

element_text("<script>" "</script>" script)
element_text("<style>" "</style>" style)
csp_hash("${script}" script_hash)
csp_hash("${style}" style_hash)
string(REPLACE "@QUARV_SCRIPT_HASH@" "${script_hash}" page "${page}")
string(REPLACE "@QUARV_STYLE_HASH@" "${style_hash}" page "${page}")

# As bytes, so that no compiler's limit on string literals applies.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${OUTPUT}.page" "${page}")
file(READ "${OUTPUT}.page" hex HEX)
file(REMOVE "${OUTPUT}.page")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Made by cmake/embed_page.cmake from gallery/page.html.
#include \"gallery/page.h\"

namespace quarv {
const unsigned char kGalleryPageTemplate[] = {
${bytes}0};
const std::size_t kGalleryPageTemplateSize = ${size};
}  // namespace quarv
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
