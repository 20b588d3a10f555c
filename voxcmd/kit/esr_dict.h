// Pronunciation dictionaries in the model's format: one "word PHONES" a line,
// alternates as "word(2) PHONES". Only the words a grammar uses are taken
// from a file, so a dictionary of any size costs one pass over it.
#ifndef ESR_DICT_H
#define ESR_DICT_H

#include <map>
#include <set>
#include <string>
#include <vector>

// word (lower case) -> its pronunciations, in the file's order
struct EsrProns : std::map<std::string, std::vector<std::string>> {
    // words held only as alternates ("word(2)" lines without a "word" line):
    // a later dictionary's pronunciations of them come in front
    std::set<std::string> alternates_only;
};

// Whether `c` separates the fields of a line (a CR of a CR LF end too).
bool esr_blank(char c);

// The blank-separated fields of the text from `p` to `end`: a dictionary's
// phones, the resource description's key and value.
std::vector<std::string> esr_fields(const char *p, const char *end);

// Whether a text the kit reads as UTF-8 (a grammar, a dictionary, the
// resource description) was saved as UTF-16, as some editors do: a UTF-16
// byte order mark, or a NUL byte, at most `n` bytes from `p`.
bool esr_utf16(const char *p, size_t n);
constexpr const char *kEsrUtf16 = "the file is UTF-16 text or holds NUL bytes: save it as UTF-8";

// Adds to `found` the pronunciations in `path` of those `words` that `found`
// does not hold yet, or holds only as alternates. False when the file cannot be
// read, or (with `why`, kEsrUtf16) is no text of the model's format.
bool esr_dict_find(const char *path, const std::vector<std::string> &words, EsrProns *found,
                   std::string *why = nullptr);

#endif
