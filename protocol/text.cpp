#include "protocol/text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace k4 {

std::string GbkToUtf8(std::string_view bytes) {
    static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter: keep ASCII, replace the rest.
        for (unsigned char c : bytes) {
            if (c < 0x80)
                out += static_cast<char>(c);
            else
                out += kReplacement;
        }
        return out;
    }
    std::vector<char> in(bytes.begin(), bytes.end());
    char* inp = in.data();
    size_t inleft = in.size();
    char buf[256];
    while (inleft > 0) {
        char* outp = buf;
        size_t outleft = sizeof buf;
        const size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(buf, static_cast<size_t>(outp - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a sequence cut at the end): one replacement, skip one byte.
            out += kReplacement;
            ++inp;
            --inleft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace k4
