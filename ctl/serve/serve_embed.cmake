# Writes OUT: the page IN as the string constant ctl::serve::kPage (cmake -DIN= -DOUT= -P).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.new
"// Generated from ctl/serve/web/index.html by ctl/serve/serve_embed.cmake; not to be edited.
#include <string_view>

namespace ctl::serve {
namespace {
const char kBytes[] = {
${bytes}'\\0'};
}  // namespace
extern const std::string_view kPage;
const std::string_view kPage(kBytes, ${size});
}  // namespace ctl::serve
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
