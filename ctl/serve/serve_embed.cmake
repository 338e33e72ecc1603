# Writes OUT: the page IN as the string constant ctl::serve::kPage, and the CSP hashes of its one
# inline script and one style (cmake -DIN= -DOUT= -P).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")

# Hex digits as base64, as the policy writes a hash.
function(base64_of hex out)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    string(LENGTH "${hex}" n)
    set(text "")
    set(i 0)
    while(i LESS n)
        string(SUBSTRING "${hex}" ${i} 6 group)
        string(LENGTH "${group}" taken)
        math(EXPR chars "${taken} / 2 + 1")
        while(taken LESS 6)
            string(APPEND group "00")
            math(EXPR taken "${taken} + 2")
        endwhile()
        math(EXPR value "0x${group}")
        foreach(shift 18 12 6 0)
            if(chars GREATER 0)
                math(EXPR digit "(${value} >> ${shift}) & 63")
                string(SUBSTRING "${alphabet}" ${digit} 1 c)
                string(APPEND text "${c}")
            else()
                string(APPEND text "=")
            endif()
            math(EXPR chars "${chars} - 1")
        endforeach()
        math(EXPR i "${i} + 6")
    endwhile()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# 'sha256-...' of what is between the page's <TAG> and </TAG>, as the browser hashes it.
function(hash_of tag out)
    file(READ ${IN} page)
    string(FIND "${page}" "<${tag}>" start)
    string(FIND "${page}" "</${tag}>" end)
    if(start LESS 0 OR end LESS start)
        message(FATAL_ERROR "${IN} has no <${tag}>")
    endif()
    string(LENGTH "<${tag}>" open)
    math(EXPR start "${start} + ${open}")
    math(EXPR length "${end} - ${start}")
    string(SUBSTRING "${page}" ${start} ${length} inside)
    string(SHA256 digest "${inside}")
    base64_of(${digest} encoded)
    set(${out} "sha256-${encoded}" PARENT_SCOPE)
endfunction()
hash_of(script script_hash)
hash_of(style style_hash)

file(WRITE ${OUT}.new
"// Generated from ctl/serve/web/index.html by ctl/serve/serve_embed.cmake; not to be edited.
#include <string_view>

namespace ctl::serve {
namespace {
const char kBytes[] = {
${bytes}'\\0'};
}  // namespace
extern const std::string_view kPage;
extern const std::string_view kPageScriptHash;
extern const std::string_view kPageStyleHash;
const std::string_view kPage(kBytes, ${size});
const std::string_view kPageScriptHash(\"${script_hash}\");
const std::string_view kPageStyleHash(\"${style_hash}\");
}  // namespace ctl::serve
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
