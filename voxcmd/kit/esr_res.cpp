/*
 * Turns the text of the resource description into an EsrResource, line by line, adding a note for
 * each line it cannot take. A bad line does not stop the reading; the result is false for UTF-16
 * text, or when hmm or dict is still empty at the end. The two small parsers check a whole value
 * before it is stored, so a refused one leaves the field as it was.
 */
#include "esr_res.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "esr_dict.h"

namespace {

// "41.00,-5.29,..." as the decoder takes it: numbers, each ended by a comma or the end
bool numbers(const std::string &v) {
    const char *p = v.c_str();
    for (;;) {
        char *end;
        errno = 0;
        strtod(p, &end);
        // end == p means no number was found, which refuses "41,,5" and a trailing comma as in
        // "41,"; errno catches a number outside a double's range.
        if (end == p || errno || (*end && *end != ','))
            return false;
        if (!*end)
            return true;
        p = end + 1;
    }
}

// A whole number lo..hi, and nothing else
bool whole(const std::string &v, int lo, int hi, int *out) {
    char *end;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    // strtol reports overflow through errno, and *end refuses trailing text as in "50%". *out is
    // written only on success, so the value already there holds.
    if (v.empty() || *end || errno || n < lo || n > hi)
        return false;
    *out = (int)n;
    return true;
}

}  // namespace

bool esr_resource_read(const char *text, size_t size, EsrResource *r, std::vector<std::string> *notes) {
    struct Path {
        const char *key;
        std::string EsrResource::*field;
    };
    const Path paths[] = {{"hmm", &EsrResource::hmm},
                          {"dict", &EsrResource::dict},
                          {"userdict", &EsrResource::userdict},
                          {"phones", &EsrResource::phones}};
    if (esr_utf16(text, size)) {
        notes->push_back(kEsrUtf16);
        return false;
    }
    const char *p = text, *end = text + size;
    if (size >= 3 && !memcmp(p, "\xEF\xBB\xBF", 3))   // a UTF-8 byte order mark, as some editors write
        p += 3;
    for (int line = 1; p < end; line++) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *stop = nl ? nl : end;
        const char *hash = static_cast<const char *>(memchr(p, '#', stop - p));
        std::vector<std::string> f = esr_fields(p, hash ? hash : stop);
        // Moved on before the continues below, which would otherwise read the same line again.
        p = nl ? nl + 1 : end;
        if (f.empty())
            continue;
        std::string at = "line " + std::to_string(line) + ": ";
        const std::string &key = f[0];
        bool known = key == "reject" || key == "cmninit";
        for (const Path &k : paths)
            known = known || key == k.key;
        if (!known) {
            notes->push_back(at + "unknown key \"" + key + "\", line ignored");
            continue;
        }
        if (f.size() != 2) {
            notes->push_back(at + key + (f.size() == 1 ? " without a value" : " takes one value (\"" + key + " VALUE\")") +
                             ", line ignored");
            continue;
        }
        const std::string &value = f[1];
        if (value.size() > kEsrResourceValueMax) {
            notes->push_back(at + key + ": value longer than " + std::to_string(kEsrResourceValueMax) +
                             " characters, line ignored");
            continue;
        }
        if (key == "reject") {
            if (!whole(value, 0, 100, &r->reject))
                notes->push_back(at + "reject \"" + value + "\" is no whole number 0..100, " +
                                 std::to_string(r->reject) + " holds");
        } else if (key == "cmninit") {
            if (numbers(value))
                r->cmninit = value;
            else
                notes->push_back(at + "cmninit \"" + value + "\" is no list of numbers separated by commas, line ignored");
        } else {
            // Stored through the key's member pointer; a key given twice keeps its last value.
            for (const Path &k : paths)
                if (key == k.key)
                    r->*k.field = value;
        }
    }
    bool ok = true;
    // Tested on the result, not on the lines seen, so a default set by the caller is enough. Both
    // gaps are noted before returning.
    if (r->hmm.empty()) {
        notes->push_back("no \"hmm\" line (the acoustic model's folder)");
        ok = false;
    }
    if (r->dict.empty()) {
        notes->push_back("no \"dict\" line (the model's dictionary)");
        ok = false;
    }
    return ok;
}
