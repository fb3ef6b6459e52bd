/*
 * Translates index options to a compact letter string and back, so that a description can hold
 * them in one attribute. Both directions must know the same letters: one added to the writer alone
 * would be dropped on reading.
 */
#include "database/DatabaseTable.h"

namespace orv {

// Letters come out in a fixed order, options before compression: a primary, unique index with full
// compression gives "PUF", and one with nothing set gives an empty string.
std::string IndexOptionLetters(const IndexDef& def) {
    std::string letters;
    if (def.Options.Primary) letters += 'P';
    if (def.Options.Unique) letters += 'U';
    if (def.Options.Descending) letters += 'D';
    if (def.Options.CaseInsensitive) letters += 'I';
    switch (def.Compression) {
        case IndexCompression::DuplicateByte: letters += 'B'; break;
        case IndexCompression::TrailingByte: letters += 'T'; break;
        case IndexCompression::Full: letters += 'F'; break;
        case IndexCompression::None: break;
    }
    return letters;
}

std::pair<IndexOptions, IndexCompression> IndexOptionsFromLetters(std::string_view letters) {
    IndexOptions options;
    IndexCompression compression = IndexCompression::None;
    for (const char c : letters) {
        switch (c) {
            case 'P':
            case 'p': options.Primary = true; break;
            case 'U':
            case 'u': options.Unique = true; break;
            case 'D':
            case 'd': options.Descending = true; break;
            case 'I':
            case 'i': options.CaseInsensitive = true; break;
            // Several compression letters: the last one counts.
            case 'B':
            case 'b': compression = IndexCompression::DuplicateByte; break;
            case 'T':
            case 't': compression = IndexCompression::TrailingByte; break;
            case 'F':
            case 'f': compression = IndexCompression::Full; break;
            // Unknown letters are skipped without an error, so "PX" reads the same as "P".
            default: break;
        }
    }
    return {options, compression};
}

}  // namespace orv
