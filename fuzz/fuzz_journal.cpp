// Fuzz target: the journal's decoder, on any bytes a file of the journal's
// name may hold.
//
// The input is the file itself. What decodes as a whole journal must encode
// back to a header that decodes to the same record, its section must be the
// bytes after the header with the checksum it claims, and a torn one must
// never pass as whole once any byte is cut off its end; what counts as the
// remains of a torn header never holds a whole one.
#include <cstdint>
#include <string>

#include "catalogue/journal_format.h"
#include "fuzz_support.h"

namespace {

bool same(const JournalRecord& a, const JournalRecord& b) {
    return a.version == b.version && a.catalogue_name == b.catalogue_name && a.identity == b.identity &&
           a.length_before == b.length_before && a.anchor_length == b.anchor_length &&
           a.anchor_checksum == b.anchor_checksum && a.section_length == b.section_length &&
           a.section_checksum == b.section_checksum && a.disk_number == b.disk_number &&
           a.disk_label == b.disk_label;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const DecodedJournal decoded = decode_journal(bytes);
    // What a write leaves of a header never holds one.
    FUZZ_CHECK(!is_header_remains(bytes) || decoded.form == JournalForm::none);
    if (decoded.form == JournalForm::none) return 0;
    FUZZ_CHECK(decoded.header_size <= size);
    const JournalRecord& r = decoded.record;
    FUZZ_CHECK(r.anchor_length <= anchor_most && r.anchor_length <= r.length_before);
    if (decoded.form == JournalForm::whole && r.version == 2) {
        const std::string_view section = bytes.substr(decoded.header_size);
        FUZZ_CHECK(section.size() == r.section_length);
        FUZZ_CHECK(section_checksum_of(section) == r.section_checksum);
        FUZZ_CHECK(decode_journal(bytes.substr(0, size - 1)).form != JournalForm::whole || section.empty());
        if (r.disk_label.size() <= 512) {
            const std::string again = encode_journal_header(r) + std::string(section);
            const DecodedJournal redecoded = decode_journal(again);
            FUZZ_CHECK(redecoded.form == JournalForm::whole && same(redecoded.record, r));
            // Every start of the header this program writes is its remains.
            const std::string header = encode_journal_header(r);
            for (std::size_t n = 0; n < header.size() && header.size() <= header_most; ++n) {
                FUZZ_CHECK(is_header_remains(std::string_view(header).substr(0, n)));
            }
        }
    }
    return 0;
}
