#include "esr_dict.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>

bool esr_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> esr_fields(const char *p, const char *end) {
    std::vector<std::string> f;
    while (p < end) {
        while (p < end && esr_blank(*p))
            p++;
        const char *s = p;
        while (p < end && !esr_blank(*p))
            p++;
        if (p > s)
            f.emplace_back(s, p);
    }
    return f;
}

bool esr_utf16(const char *p, size_t n) {
    return (n >= 2 && (!memcmp(p, "\xFF\xFE", 2) || !memcmp(p, "\xFE\xFF", 2))) || memchr(p, 0, n);
}

namespace {

// what a line's word must have to be one of those wanted: a first letter and a length
struct Filter {
    bool first[256] = {};
    bool length[64] = {};
    bool long_word = false;
    void add(const std::string &w) {
        first[(unsigned char)w[0]] = first[toupper((unsigned char)w[0])] = true;
        if (w.size() < 64)
            length[w.size()] = true;
        else
            long_word = true;
    }
    bool may(const char *head, size_t n) const {
        return first[(unsigned char)*head] && (n < 64 ? length[n] : long_word);
    }
};

// one line's pronunciation when its word is wanted: the phones, single-spaced;
// `based` the words of "word PHONES" lines, not only "word(2) PHONES"
void take(const char *line, const char *end, const std::unordered_set<std::string> &wanted,
          const Filter &filter, std::string *word, EsrProns *here, std::set<std::string> *based) {
    while (line < end && esr_blank(*line))
        line++;
    const char *head = line;
    while (line < end && !esr_blank(*line) && *line != '(')
        line++;
    // most lines are left here, so nothing is copied before
    if (line == head || !filter.may(head, line - head))
        return;
    word->assign(head, line);
    for (auto &c : *word)
        c = (char)tolower((unsigned char)c);
    if (!wanted.count(*word))
        return;
    bool base = line == end || *line != '(';
    const char *hash = static_cast<const char *>(memchr(line, '#', end - line));
    if (hash)
        end = hash;
    while (line < end && !esr_blank(*line))
        line++;
    std::string phones;
    for (const auto &ph : esr_fields(line, end))
        phones.append(phones.empty() ? "" : " ").append(ph);
    if (!phones.empty()) {
        (*here)[*word].push_back(phones);
        if (base)
            based->insert(*word);
    }
}

}  // namespace

bool esr_dict_find(const char *path, const std::vector<std::string> &words, EsrProns *found, std::string *why) {
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    // a word whose pronunciations an earlier dictionary gave keeps those alone
    std::unordered_set<std::string> wanted;
    Filter filter;
    // and one an earlier dictionary gave only alternates of has this one's too
    for (const auto &w : words)
        if ((!found->count(w) || found->alternates_only.count(w)) && !w.empty() && wanted.insert(w).second)
            filter.add(w);
    EsrProns here;
    std::set<std::string> based;
    std::string word;
    // read in blocks: the model's dictionary has some 135,000 lines
    std::string buf(64 * 1024, '\0');
    size_t have = 0;
    bool start = true;
    while (!wanted.empty()) {
        size_t n = fread(&buf[have], 1, buf.size() - have, f);
        have += n;
        const char *p = buf.data(), *end = p + have, *nl;
        if (start ? esr_utf16(p, have) : memchr(p, 0, have) != nullptr) {
            fclose(f);
            if (why)
                *why = kEsrUtf16;
            return false;
        }
        // a UTF-8 byte order mark, as editors on other systems write it
        if (start && have >= 3 && !memcmp(p, "\xEF\xBB\xBF", 3))
            p += 3;
        start = false;
        while ((nl = static_cast<const char *>(memchr(p, '\n', end - p)))) {
            take(p, nl, wanted, filter, &word, &here, &based);
            p = nl + 1;
        }
        if (n == 0) {   // the last line may have no newline
            take(p, end, wanted, filter, &word, &here, &based);
            break;
        }
        have = end - p;
        memmove(&buf[0], p, have);
        if (have == buf.size())   // a line longer than the block
            buf.resize(buf.size() * 2);
    }
    bool ok = !ferror(f);
    fclose(f);
    for (auto &e : here) {
        auto &list = (*found)[e.first];
        list.insert(list.begin(), e.second.begin(), e.second.end());
        if (based.count(e.first))
            found->alternates_only.erase(e.first);
        else
            found->alternates_only.insert(e.first);
    }
    return ok;
}
