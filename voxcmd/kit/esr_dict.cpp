#include "esr_dict.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

bool esr_dict_find(const char *path, const std::vector<std::string> &words, EsrProns *found) {
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    // a word whose pronunciations an earlier dictionary gave keeps those alone
    std::set<std::string> wanted;
    for (const auto &w : words)
        if (!found->count(w))
            wanted.insert(w);
    EsrProns here;
    char line[1024];
    while (!wanted.empty() && fgets(line, sizeof line, f)) {
        char *hash = strchr(line, '#');
        if (hash)
            *hash = 0;
        char *p = line;
        while (isspace((unsigned char)*p))
            p++;
        char *head = p;
        while (*p && !isspace((unsigned char)*p))
            p++;
        size_t len = strcspn(head, "(");
        if ((size_t)(p - head) < len)
            len = p - head;
        std::string word(head, len);
        for (auto &c : word)
            c = (char)tolower((unsigned char)c);
        if (!wanted.count(word))
            continue;
        // the phones, single-spaced
        std::string phones;
        for (char *tok = strtok(p, " \t\r\n"); tok; tok = strtok(nullptr, " \t\r\n"))
            phones += (phones.empty() ? "" : " ") + std::string(tok);
        if (!phones.empty())
            here[word].push_back(phones);
    }
    bool ok = !ferror(f);
    fclose(f);
    for (auto &e : here)
        found->emplace(e.first, e.second);
    return ok;
}
