// The kit's reading of the resource description a user edits on the board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "esr_res.h"

namespace {

// A literal with its NUL bytes, all but the terminator.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    // The array length N counts the literal's closing NUL, so N - 1 keeps the NULs written inside
    // it; building the string from the pointer alone would stop at the first one.
    return std::string(text, N - 1);
}

const char *kExample = R"(# recognizer resources
hmm /usr/share/pocketsphinx/model/en-us/en-us
userdict user.dic
dict /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
cmninit 41.00,-5.29,-0.12,5.09,2.48,-4.07,-1.37,-1.78,-5.08,-2.05,-6.45,-1.42,1.17
phones /usr/share/pocketsphinx/model/en-us/en-us-phone.lm.bin
# results below this confidence are no command
reject 50
)";

struct Read {
    bool ok;
    EsrResource r;
    std::vector<std::string> notes;
};

// Reject is set to 50 before the call, so a text without a usable reject line is expected to come
// back with 50.
Read read(const std::string &text) {
    Read out;
    out.r.reject = 50;
    out.ok = esr_resource_read(text.data(), text.size(), &out.r, &out.notes);
    return out;
}

// Changes the first match only, in a copy, so kExample stays as it is. If the wanted text is
// missing, the expectation names it and replace then throws out_of_range, so a case can't go on
// with an unchanged text.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ResourceRead, TheExampleAsWrittenAndAsOtherEditorsSaveIt) {
    std::string crlf;
    // Every line end becomes "\r\n", so a value that kept its "\r" would fail the comparisons
    // below.
    for (char c : std::string(kExample))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string texts[] = {
        kExample,
        crlf,
        // tabs and spaces around, blank lines, comments after a value, no last newline
        replaced(replaced(kExample, "reject 50\n", "\n\t reject\t 60  # stricter\n\n"), "userdict user.dic",
                 "  userdict   user.dic\t#mine"),
        std::string(kExample).substr(0, strlen(kExample) - 1),
        // a byte order mark before a key
        "\xEF\xBB\xBF" + std::string(kExample).substr(strlen("# recognizer resources\n")),
    };
    for (const auto &t : texts) {
        Read got = read(t);
        EXPECT_TRUE(got.ok) << t;
        // The first note is read only when the expectation fails, that is when there is one, so an
        // empty list is not indexed.
        EXPECT_TRUE(got.notes.empty()) << t << got.notes[0];
        EXPECT_EQ(got.r.hmm, "/usr/share/pocketsphinx/model/en-us/en-us");
        EXPECT_EQ(got.r.dict, "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
        EXPECT_EQ(got.r.userdict, "user.dic");
        EXPECT_EQ(got.r.phones, "/usr/share/pocketsphinx/model/en-us/en-us-phone.lm.bin");
        EXPECT_EQ(got.r.cmninit.substr(0, 11), "41.00,-5.29");
        // Only the text with the edited reject line contains "60"; the numbers of cmninit don't,
        // so the other texts expect 50.
        EXPECT_EQ(got.r.reject, t.find("60") != std::string::npos ? 60 : 50) << t;
    }
}

// A setting that cannot be read keeps its default and is named; nothing is taken silently.
TEST(ResourceRead, LinesThatCannotBeTakenAreNamed) {
    // Each case makes one edit to the example, then gives the reject value expected and a part of
    // the one note expected, or null where the line is valid. "reject=70" has no space, so all of
    // it is the key, while "reject = 70" has two values. "070" is read as decimal 70, not as octal
    // 56.
    const struct {
        std::string from, to;
        int reject;
        const char *note;
    } cases[] = {
        {"reject 50", "reject abc", 50, "line 8: reject \"abc\" is no whole number 0..100, 50 holds"},
        {"reject 50", "reject 7O", 50, "line 8: reject \"7O\" is no whole number 0..100, 50 holds"},
        {"reject 50", "reject 150", 50, "line 8: reject \"150\" is no whole number 0..100, 50 holds"},
        {"reject 50", "reject -5", 50, "line 8: reject \"-5\" is no whole number 0..100, 50 holds"},
        {"reject 50", "reject 60.5", 50, "line 8: reject \"60.5\" is no whole number 0..100, 50 holds"},
        {"reject 50", "reject 99999999999999999999", 50, "is no whole number"},
        {"reject 50", "reject = 70", 50, "line 8: reject takes one value (\"reject VALUE\"), line ignored"},
        {"reject 50", "reject=70", 50, "line 8: unknown key \"reject=70\", line ignored"},
        {"reject 50", "reject", 50, "line 8: reject without a value, line ignored"},
        {"reject 50", "rejekt 70", 50, "line 8: unknown key \"rejekt\", line ignored"},
        {"reject 50", "Reject 70", 50, "line 8: unknown key \"Reject\", line ignored"},
        {"cmninit 41.00", "cmninit x41.00", 50, "line 5: cmninit \"x41.00,"},
        {"cmninit 41.00,-5.29", "cmninit 41.00,,-5.29", 50, "is no list of numbers"},
        {"userdict user.dic", "userdict my words.dic", 50, "line 3: userdict takes one value"},
        {"userdict user.dic", "userdict " + std::string(600, 'u'), 50, "line 3: userdict: value longer than 511"},
        // the edges of the range are settings of their own: rejection off, only the surest
        {"reject 50", "reject 0", 0, nullptr},
        {"reject 50", "reject 100", 100, nullptr},
        {"reject 50", "reject 070", 70, nullptr},
    };
    for (const auto &c : cases) {
        Read got = read(replaced(kExample, c.from, c.to));
        // A bad optional line doesn't fail the read, since hmm and dict are still there.
        EXPECT_TRUE(got.ok) << c.to;
        EXPECT_EQ(got.r.reject, c.reject) << c.to;
        if (!c.note) {
            EXPECT_TRUE(got.notes.empty()) << c.to;
            continue;
        }
        // This must be an ASSERT, as the next line indexes the first note; it ends the whole test,
        // later cases included.
        ASSERT_EQ(got.notes.size(), 1u) << c.to;
        EXPECT_NE(got.notes[0].find(c.note), std::string::npos) << c.to << "\n -> " << got.notes[0];
    }
    // the line left out keeps the value before it
    Read kept = read(replaced(kExample, "userdict user.dic", "userdict user.dic\nuserdict"));
    EXPECT_EQ(kept.r.userdict, "user.dic");
    // One bad number drops the whole list, not just that entry.
    EXPECT_EQ(read(replaced(kExample, "cmninit 41.00", "cmninit x41.00")).r.cmninit, "");
}

TEST(ResourceRead, WithoutTheModelOrItsDictionaryItFails) {
    const struct {
        std::string text;
        std::vector<std::string> notes;
    } cases[] = {
        {replaced(kExample, "hmm /usr", "# hmm /usr"), {"no \"hmm\" line (the acoustic model's folder)"}},
        {replaced(kExample, "dict /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict", "dict"),
         {"line 4: dict without a value, line ignored", "no \"dict\" line (the model's dictionary)"}},
        {"", {"no \"hmm\" line (the acoustic model's folder)", "no \"dict\" line (the model's dictionary)"}},
        // saved as UTF-16, as some editors do: named as such, not as lines without their keys
        {bytes("\xFF\xFEh\0m\0m\0 \0/\0m\0\n\0"), {"the file is UTF-16 text or holds NUL bytes: save it as UTF-8"}},
        {replaced(kExample, "reject 50", bytes("reject 50\0")),
         {"the file is UTF-16 text or holds NUL bytes: save it as UTF-8"}},
    };
    for (const auto &c : cases) {
        Read got = read(c.text);
        EXPECT_FALSE(got.ok) << c.text;
        // Whole lists are compared, so the order counts: notes on single lines come before those
        // on missing keys, and a NUL gives its one note alone.
        EXPECT_EQ(got.notes, c.notes) << c.text;
    }
    // the user's dictionary and the phone model may be left out
    Read got = read("hmm /m\ndict /m/d.dict\n");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.r.userdict, "");
    EXPECT_EQ(got.r.phones, "");
    EXPECT_EQ(got.r.reject, 50);
}

TEST(ResourceRead, ReadsOnlyTheBytesGiven) {
    std::string text = std::string(kExample) + "reject 70\n";
    Read got;
    got.r.reject = 50;
    // The length stops just before "reject 70", though those bytes follow in the same buffer. A
    // reader that ran on to the string's NUL would return 70. The read helper can't test this, as
    // it passes the full size.
    got.ok = esr_resource_read(text.data(), strlen(kExample), &got.r, &got.notes);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.r.reject, 50);
}

}  // namespace
