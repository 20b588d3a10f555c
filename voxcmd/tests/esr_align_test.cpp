// The phone loop's phones against a word's pronunciation.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "esr_align.h"

namespace {

struct Phones {
    std::vector<std::array<char, kEsrPhoneLen>> p;
    explicit Phones(const std::string &text) {
        std::istringstream in(text);
        for (std::string w; in >> w;) {
            p.emplace_back();
            snprintf(p.back().data(), kEsrPhoneLen, "%s", w.c_str());
        }
    }
    const char (*data() const)[kEsrPhoneLen] { return reinterpret_cast<const char(*)[kEsrPhoneLen]>(p.data()); }
    int size() const { return (int)p.size(); }
};

EsrAgreement agree(const std::string &heard, const std::string &said) {
    Phones h(heard), s(said);
    return esr_agreement(h.data(), h.size(), s.data(), s.size());
}

TEST(EsrAlign, ClassEditsAndPhonesFound) {
    struct Case {
        const char *heard, *said;
        int class_edits, found;
    } cases[] = {
        {"L EH F T", "L EH F T", 0, 4},
        {"L EH V T", "L EH F T", 0, 3},  // F and V: one class
        {"L AA F T", "L EH F T", 1, 3},  // a front vowel heard as another vowel
        {"L F T", "L EH F T", 1, 3},  // a phone not heard
        {"HH L EH F T S", "L EH F T", 2, 4},  // phones around the word
        {"", "R AY T", 3, 0},  // nothing heard under it
        {"S IH K", "", 3, 0},
        {"T EH L F", "L EH F T", 3, 2},  // out of order: found counts in order only
        {"P AH N", "D AH M", 0, 1},
    };
    for (const Case &c : cases) {
        EsrAgreement a = agree(c.heard, c.said);
        EXPECT_EQ(a.class_edits, c.class_edits) << c.heard << " / " << c.said;
        EXPECT_EQ(a.found, c.found) << c.heard << " / " << c.said;
    }
}

TEST(EsrAlign, PhoneClasses) {
    EXPECT_EQ(esr_phone_class("IY"), esr_phone_class("AE"));
    EXPECT_NE(esr_phone_class("IY"), esr_phone_class("UW"));
    EXPECT_EQ(esr_phone_class("CH"), esr_phone_class("JH"));
    EXPECT_NE(esr_phone_class("CH"), esr_phone_class("SH"));
    // no phone of a class, nor a part of a phone's name
    for (const char *p : {"SIL", "", "I", "H", "+NSN+", "AAA"})
        EXPECT_EQ(esr_phone_class(p), '?') << p;
    // unknown phones are equal only to themselves
    EXPECT_EQ(agree("SIL", "SIL").class_edits, 0);
    EXPECT_EQ(agree("SIL", "+NSN+").class_edits, 1);
}

TEST(EsrAlign, LongSidesCountTheirFirstPhones) {
    std::string many;
    for (int i = 0; i < kEsrMaxPhones + 20; i++)
        many += "AH ";
    EsrAgreement a = agree(many, many);
    EXPECT_EQ(a.class_edits, 0);
    EXPECT_EQ(a.found, kEsrMaxPhones);
    EXPECT_EQ(agree(many, "AH").class_edits, kEsrMaxPhones - 1);
}

}  // namespace
