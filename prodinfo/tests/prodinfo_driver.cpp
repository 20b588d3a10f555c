// Test driver: calls one operation of prodinfo's access layer, named by a
// command word, and prints its result and the buffer it filled:
//   result <n>
//   data <hex bytes>
// Buffers start filled with 0xEE, so bytes a call left alone show.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "infomem.h"
#include "product_info.h"
#include "prompt.h"
#include "tiny.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads two digits per byte and ignores a single one left at the end: "a1b" gives just a1. A pair
// that is not hex counts as 0.
bytes hex(const char *text)
{
    bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        out.push_back(static_cast<uint8_t>(strtoul(pair, nullptr, 16)));
    }
    return out;
}

// Base 0 takes the notation from the prefix: "16" and "0x10" are both 16, but "010" is 8. An empty
// text gives 0.
unsigned long num(const char *text)
{
    return strtoul(text, nullptr, 0);
}

void result(int r)
{
    printf("result %d\n", r);
}

void data(const uint8_t *b, size_t n)
{
    printf("data");
    for (size_t i = 0; i < n; ++i)
        printf(" %02x", b[i]);
    printf("\n");
}

// Holds at least one byte, so a length of 0 still passes the called function a pointer to real
// storage.
bytes fresh(size_t n)
{
    return bytes(n ? n : 1, 0xEE);
}

// A field of `len` bytes from the hex argument, zero-padded
bytes field(const char *text, size_t len)
{
    bytes b = hex(text);
    // This also cuts an argument that is too long, so a setter is handed exactly the length in its
    // table row: "0102" for four bytes becomes 01 02 00 00.
    b.resize(len, 0);
    return b;
}

// One row per operation that fills a buffer of fixed size. len sizes the buffer and the printout,
// so it must cover all that fn writes.
struct getter {
    const char *name;
    int (*fn)(uint8_t *);
    size_t len;
};

// The counterpart for operations that take a fixed number of bytes; len must cover all that fn
// reads.
struct setter {
    const char *name;
    int (*fn)(const uint8_t *);
    size_t len;
};

// These four adapt char pointers to the uint8_t pointers of the tables. Calling the originals
// through a cast function pointer would be undefined behaviour.
int get_sn_bytes(uint8_t *b) { return get_sn(reinterpret_cast<char *>(b)); }
int set_sn_bytes(const uint8_t *b) { return set_sn(reinterpret_cast<const char *>(b)); }
int get_mac_bytes(uint8_t *b) { return get_mac(reinterpret_cast<char *>(b)); }
int set_mac_bytes(const uint8_t *b) { return set_mac(reinterpret_cast<const char *>(b)); }

const getter GETTERS[] = {
    {"get_info_byte0", get_info_byte0, 1},
    {"get_sn", get_sn_bytes, INFO_SN_LEN + 1},
    {"get_area17", get_area17, INFO_AREA17_LEN},
    {"get_area61", get_area61, INFO_AREA61_LEN},
    {"get_adc_8v", get_adc_8v, INFO_ADC_LEN},
    {"get_adc_12v", get_adc_12v, INFO_ADC_LEN},
    {"get_language", get_language, 1},
    {"get_field116", get_field116, 1},
    {"get_mac", get_mac_bytes, INFO_MAC_LEN},
    {"get_boot_marker", get_boot_marker, INFO_BOOT_MARKER_LEN},
    {"read_area16", tiny_read_area16, TINY_AREA16_LEN},
    {"read_area48", tiny_read_area48, TINY_AREA48_LEN},
};

const setter SETTERS[] = {
    {"set_info_byte0", set_info_byte0, 1},
    {"set_sn", set_sn_bytes, INFO_SN_LEN},
    {"set_area17", set_area17, INFO_AREA17_LEN},
    {"set_area61", set_area61, INFO_AREA61_LEN},
    {"set_adc_8v", set_adc_8v, INFO_ADC_LEN},
    {"set_adc_12v", set_adc_12v, INFO_ADC_LEN},
    {"set_language", set_language, 1},
    {"set_mac", set_mac_bytes, INFO_MAC_LEN},
    {"set_boot_marker", set_boot_marker, INFO_BOOT_MARKER_LEN},
    {"write_area16", tiny_write_area16, TINY_AREA16_LEN},
    {"write_area48", tiny_write_area48, TINY_AREA48_LEN},
};

// Status 2 marks a wrong call. An operation that fails still ends with status 0 and shows its
// failure in the result line.
int usage()
{
    fprintf(stderr, "usage: prodinfo_driver COMMAND [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // Output to a pipe or file is normally held back until a large buffer fills; with line
    // buffering each line goes out once it is complete.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    // Missing arguments turn into empty texts, which num reads as 0 and hex as no bytes, so the
    // branches below need no count checks.
    const char *a1 = argc > 2 ? argv[2] : "";
    const char *a2 = argc > 3 ? argv[3] : "";
    const char *a3 = argc > 4 ? argv[4] : "";
    // Worked out before the command is known, and used only by the ranged operations. It keeps the
    // low eight bits, so 256 becomes 0.
    auto id = static_cast<uint8_t>(num(a1));

    for (const auto &g : GETTERS) {
        if (cmd == g.name) {
            bytes b = fresh(g.len);
            result(g.fn(b.data()));
            data(b.data(), g.len);
            return 0;
        }
    }
    for (const auto &s : SETTERS) {
        if (cmd == s.name) {
            // The temporary field lives until the end of this statement, so its pointer holds for
            // the whole call.
            result(s.fn(field(a1, s.len).data()));
            return 0;
        }
    }

    using reader = int (*)(uint8_t, uint8_t *, size_t);
    using writer = int (*)(uint8_t, const uint8_t *, size_t);
    // Each row sets either read or write and leaves the other null; the loop below picks the kind
    // of call by that.
    const struct {
        const char *name;
        reader read;
        writer write;
    } ranged[] = {
        {"read", tiny_read, nullptr},
        {"read_retry", tiny_read_retry, nullptr},
        {"read_range", tiny_read_range, nullptr},
        {"write", nullptr, tiny_write},
        {"write_retry", nullptr, tiny_write_retry},
        {"write_range", nullptr, tiny_write_range},
    };
    for (const auto &r : ranged) {
        if (cmd != r.name)
            continue;
        if (r.read) {
            size_t n = num(a2);
            bytes b = fresh(n);
            result(r.read(id, b.data(), n));
            // Prints n bytes rather than b.size(), so a length of 0 shows an empty data line and
            // not the spare byte.
            data(b.data(), n);
        } else {
            bytes d = hex(a2);
            // The length comes from the number of hex pairs given, not from an argument.
            result(r.write(id, d.data(), d.size()));
        }
        return 0;
    }

    if (cmd == "command") {
        result(tiny_send_command(static_cast<uint8_t>(num(a1))));
    } else if (cmd == "cmd9a" || cmd == "cmd9b" || cmd == "cmd9c" || cmd == "cmd9d") {
        // The letter after the 9 picks the function: "cmd9c" gives 'c' - 'a' = 2, the third entry.
        // The condition above keeps the index within 0 to 3.
        int (*const fns[])() = {tiny_send_cmd_9a, tiny_send_cmd_9b, tiny_send_cmd_9c, tiny_send_cmd_9d};
        result(fns[cmd[4] - 'a']());
    } else if (cmd == "write_triplet") {
        result(tiny_write_triplet(atoi(a1), atoi(a2), atoi(a3)));
    } else if (cmd == "read_triplet") {
        // An output the call leaves alone shows as -1 for the first value and 238, which is 0xEE,
        // for the other two.
        int a = -1;
        uint8_t b = 0xEE, c = 0xEE;
        result(tiny_read_triplet(&a, &b, &c));
        printf("triplet %d %u %u\n", a, b, c);
    } else if (cmd == "set_field116") {
        result(set_field116(static_cast<uint8_t>(num(a1))));
    } else if (cmd == "read_user_area") {
        size_t n = num(a1);
        bytes b = fresh(n);
        result(read_user_area(b.data(), n));
        data(b.data(), n);
    } else if (cmd == "write_user_area") {
        bytes d = hex(a1);
        result(write_user_area(d.data(), d.size()));
    } else if (cmd == "tiny_probe") {
        result(tiny_probe());
    } else if (cmd == "write_product_info") {
        product_info info{static_cast<uint32_t>(num(a1)), static_cast<uint32_t>(num(a2)), ""};
        result(write_product_info(info));
    } else if (cmd == "read_product_info") {
        // Zeroed first, so the line below prints defined values for fields the read does not fill.
        product_info info{};
        read_product_info(&info);
        printf("record %#x %#x %s\n", info.edition_mask, info.feature_mask, info.sn);
    } else if (cmd == "print_device_info") {
        print_device_info();
    } else if (cmd == "play_mp3") {
        play_mp3(a1);
    } else if (cmd == "play_prompt") {
        // Both languages have to be stored before the call, because play_prompt loads them itself.
        // The arguments are language, fallback language and name.
        prompt_language = static_cast<uint8_t>(num(a1));
        prompt_fallback_language = static_cast<uint8_t>(num(a2));
        result(play_prompt(a3));
    } else if (cmd == "mp3_duration_ms") {
        result(mp3_duration_ms(a1));
    } else {
        return usage();
    }
    return 0;
}
