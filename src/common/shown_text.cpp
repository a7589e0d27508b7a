#include "shown_text.h"

std::string shown_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (b < 32 || b == 127) {
            out += '?';
        } else if (b == 0xC2 && i + 1 < name.size() &&
                   (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
            // U+0080 to U+009F in UTF-8: C1 controls, among them a CSI that
            // some terminals act on. 0xC2 is never a continuation byte, so
            // this pair is that character wherever it stands.
            out += '?';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}
