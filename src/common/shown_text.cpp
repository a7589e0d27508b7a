#include "shown_text.h"

namespace {

// Whether the byte at `i` starts what is shown as '?': a control byte, or
// the first byte of a C1 control in UTF-8.
bool shown_as_mark(std::string_view text, std::size_t i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    return b < 32 || b == 127 ||
           (b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80);
}

}  // namespace

void append_shown_name(std::string& out, std::string_view name) {
    std::size_t clean = 0;
    while (clean < name.size() && !shown_as_mark(name, clean)) ++clean;
    out.append(name.substr(0, clean));
    for (std::size_t i = clean; i < name.size(); ++i) {
        if (!shown_as_mark(name, i)) {
            out += name[i];
            continue;
        }
        out += '?';
        // U+0080 to U+009F in UTF-8: C1 controls, among them a CSI that
        // some terminals act on. 0xC2 is never a continuation byte, so this
        // pair is that character wherever it stands: one '?' for both.
        if (static_cast<unsigned char>(name[i]) == 0xC2) ++i;
    }
}

std::string shown_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    append_shown_name(out, name);
    return out;
}
