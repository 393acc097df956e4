// The value of one hexadecimal digit, either case, or -1 for any other character: shared by the
// decoders of percent- and backslash-escaped names (URLs, mount points, device paths).
#pragma once

namespace qvx {

constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace qvx
